// main.cc: the scanner's entry: argv in, exit code out, one catch.
#include <csignal>
#include <new>
#include <source_location>
#include <string>
#include <vector>

#include "common/console.h"
#include "common/failure.h"
#include "common/self_check.h"
#include "common/source_number.h"
#include "scanner/run.h"

MOVRI_SOURCE_NUMBER(10);

int main(int argc, char** argv) {
  // A file-size limit and a closed output are failures the run reports
  // through its write calls (EFBIG, EPIPE), not reasons to die unheard.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  // First, while every file descriptor is still free.
  const common::SelfCheck self_check = common::CheckThisProgram();
  if (self_check.verdict == common::SelfCheck::Verdict::kChanged) {
    return common::kSelfCheckFailedExitCode;
  }
  common::InstallSignalHandlers();
  std::vector<std::string> args(argv + 1, argv + argc);
  scanner::RunOptions options;
#ifdef MOVRI_LITERAL_MERGE
  options.merge_by_rereading = true;
#endif
  common::Console& console = common::Console::ForThisProcess();
  console.SilenceKeys();
  try {
    if (self_check.verdict == common::SelfCheck::Verdict::kNotRead) {
      common::Fail(common::FailureNumberFor(self_check.error),
                   std::source_location::current());
    }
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
