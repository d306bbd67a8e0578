// main.cc: the scanner's entry: argv in, exit code out, one catch.
#include <new>
#include <string>
#include <vector>

#include "common/console.h"
#include "common/failure.h"
#include "common/self_check.h"
#include "scanner/run.h"

int main(int argc, char** argv) {
  if (!common::SelfCheckPasses()) return common::kSelfCheckFailedExitCode;
  common::InstallSignalHandlers();
  std::vector<std::string> args(argv + 1, argv + argc);
  scanner::RunOptions options;
#ifdef MOVRI_LITERAL_MERGE
  options.reread_always = true;
#endif
  common::Console& console = common::Console::ForThisProcess();
  console.SilenceKeys();
  try {
    int code = scanner::RunScanner(args, console, options);
    console.WriteOut();
    return code;
  } catch (const common::FailureStop& stop) {
    return common::EndWithFailure(console, stop);
  } catch (const common::UserBreak&) {
    return common::EndWithBreak(console);
  } catch (const std::bad_alloc&) {
    return common::EndWithFailure(console, {common::kFailureNoMemory});
  }
}
