// run.h: the scanner's run, from the command line to the exit code.
#ifndef SCANNER_RUN_H_
#define SCANNER_RUN_H_

#include <string>
#include <vector>

namespace common {
class Console;
}

namespace scanner {

inline constexpr int kExitDone = 0;
inline constexpr int kExitUsage = 1;

struct RunOptions {
  bool merge_by_rereading =
      false;  // merge by rereading the collection every time
};

// Runs the scanner on its arguments (without the program name) and returns
// the exit code. File failures and user breaks leave as thrown values.
int RunScanner(const std::vector<std::string>& args, common::Console& console,
               const RunOptions& options = {});

}  // namespace scanner

#endif  // SCANNER_RUN_H_
