// main.cc: the launcher's entry: arguments in, exit code out.
#include <csignal>
#include <string_view>
#include <vector>

#include "common/console.h"
#include "common/failure.h"
#include "common/self_check.h"
#include "launcher/launch.h"

int main(int argc, char** argv) {
  // A file-size limit and a closed output are failures the run reports
  // through its write calls (EFBIG, EPIPE), not reasons to die unheard.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  // Before the terminal is opened: with few file descriptors to spare, the
  // check must not go short for want of one.
  const common::SelfCheck self_check = common::CheckThisProgram();
  std::vector<std::string_view> args(argv + 1, argv + argc);
  common::InstallSignalHandlers();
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
  }
}
