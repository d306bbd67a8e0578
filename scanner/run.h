// run.h: the scanner's run, from the command line to the exit code.
#ifndef SCANNER_RUN_H_
#define SCANNER_RUN_H_

#include <source_location>
#include <string>
#include <vector>

namespace common {
class Console;
}

namespace scanner {

inline constexpr int kExitDone = 0;
inline constexpr int kExitUsage = 1;

struct RunOptions {
  bool merge_by_rereading = false;  // rereading the collection for every merge
};

// Runs the scanner on its arguments (without the program name) and returns
// the exit code. File failures and user breaks leave as thrown values.
int RunScanner(const std::vector<std::string>& args, common::Console& console,
               const RunOptions& options = {});

// The whole program: the self-check, the signal handlers, the run and its
// failure stop or break; returns the exit code. The scanner's main() and the
// benchmark's rereading build differ only in the options they give. A
// self-check that cannot read the program names `entry`, the caller's line.
int ScannerMain(int argc, char** argv, const RunOptions& options,
                std::source_location entry = std::source_location::current());

}  // namespace scanner

#endif  // SCANNER_RUN_H_
