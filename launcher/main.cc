// main.cc: the launcher's entry: arguments in, exit code out.
#include <string_view>
#include <vector>

#include "common/console.h"
#include "common/failure.h"
#include "launcher/launch.h"

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  common::InstallSignalHandlers();
  common::Console& console = common::Console::ForThisProcess();
  try {
    return launcher::RunLauncher(args, console);
  } catch (const common::UserBreak&) {
    // The cursor is the scanner's business: the launcher never hid it, so
    // it leaves the terminal as it found it.
    console.WriteOut();
    return common::kUserBreakExitCode;
  }
}
