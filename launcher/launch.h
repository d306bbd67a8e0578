// launch.h: the launcher's run sequence: the scanner once for every file
// that matches a wildcard.
#ifndef LAUNCHER_LAUNCH_H_
#define LAUNCHER_LAUNCH_H_

#include <span>
#include <string_view>

#include "common/console.h"
#include "common/self_check.h"
#include "launcher/scanner_file.h"

namespace launcher {

// The scanner, by its name in the current directory and by the path it is
// started with.
inline constexpr char kScannerName[] = "MOVRISKA.EXE";
inline constexpr char kScannerPath[] = "./MOVRISKA.EXE";

// The exit code of a batch in which some scanner run could not be started.
inline constexpr int kStartFailedExitCode = 10;
// The exit code of a batch in which every run started but some ended with a
// failure stop (a "Runtime error" line, any exit code but 0, 1 and 255) or
// were killed by a signal other than SIGINT. kStartFailedExitCode wins when
// both happened.
inline constexpr int kScanFailedExitCode = 11;

// Runs the launcher on its arguments and returns the exit code: the banner
// block; the integrity self-check (2 when it fails); the usage screen when
// there is no argument or the first one is empty (1); the scanner's check
// (ScannerFile): the missing-scanner message when it is not in the current
// directory, or why it is not run when another user could have chosen what
// it is (1); then every argument in turn as a pattern, with one scanner run
// for each match. A run that cannot be started is shown with the file and
// the reason, and the search goes on; the end is 0, kStartFailedExitCode
// after such a run, or kScanFailedExitCode after a run that failed. Throws common::UserBreak when a
// Ctrl-C was noted in the launcher's own stretches, at the latest once all
// runs are done. `self_check` is the check of the launcher's own file, made
// beforehand; when the file could not be read for want of a resource, that
// failure stop follows the banner, as it does for the scanner's file.
int RunLauncher(std::span<const std::string_view> args,
                common::Console& console, const common::SelfCheck& self_check);

// How one scanner run went: the errno its start failed with (0 when it
// ran), and whether it then ended with a failure stop or a fatal signal.
struct ScanOutcome {
  int start_error = 0;
  bool failed = false;
};

// True for a wait status that is a failure: an exit code other than 0
// (done), 1 (a missing file) and 255 (a Ctrl-C), or a signal but SIGINT.
bool EndedWithFailure(int status);

// Starts the checked scanner on one match (its name, behind the pattern's
// directory when the pattern has one), as its only argument, and waits for it to end. A Ctrl-C meanwhile is the scanner's alone: the
// launcher ignores SIGINT and the scanner starts with the default (or
// ignoring it, when the launcher's caller ignored it). SIGTERM, SIGHUP or
// SIGQUIT meanwhile are passed on to the scanner, and once it has ended the
// launcher ends by the same signal.
ScanOutcome SpawnScanner(const ScannerFile& scanner, const char* name);

}  // namespace launcher

#endif  // LAUNCHER_LAUNCH_H_
