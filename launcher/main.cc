// main.cc: the launcher's entry: arguments in, exit code out, one catch.
#include <csignal>
#include <new>
#include <string_view>
#include <vector>

#include "common/console.h"
#include "common/failure.h"
#include "common/self_check.h"
#include "common/source_number.h"
#include "launcher/launch.h"

MOVRI_SOURCE_NUMBER(10);

int main(int argc, char** argv) {
  // A file-size limit and a closed output are failures the run reports
  // through its write calls (EFBIG, EPIPE), not reasons to die unheard.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  // First, while every file descriptor is still free. Its verdict is acted
  // on after the banner, the launcher's first step (RunLauncher).
  const common::SelfCheck self_check = common::CheckThisProgram();
  common::InstallSignalHandlers();
  std::vector<std::string_view> args(argv + 1, argv + argc);
  common::Console& console = common::Console::ForThisProcess();
  console.SilenceKeys();
  try {
    return launcher::RunLauncher(args, console, self_check);
  } catch (const common::FailureStop& stop) {
    return common::EndWithFailure(console, stop);
  } catch (const common::UserBreak&) {
    // The cursor is the scanner's business: the launcher never hid it, so
    // it leaves the terminal as it found it.
    console.WriteOut();
    return common::kUserBreakExitCode;
  } catch (const std::bad_alloc&) {
    return common::EndWithFailure(console, {common::kFailureNoMemory});
  }
}
