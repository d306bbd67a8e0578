// scanner_file.h: the scanner program the launcher starts, checked once and
// started through the descriptor that was checked.
//
// In a directory others may write, anyone could put a program of their own
// (or a link to one) where the launcher looks for the scanner, and the
// launcher would run it with the user's rights. So the file is opened once,
// through links the user can trust only, checked on that descriptor, and
// every run starts that same descriptor: a file swapped in by name later is
// never run. And only the scanner is run: a file that carries a build's
// stamp, as the programs check their own, and that is not the launcher.
#ifndef LAUNCHER_SCANNER_FILE_H_
#define LAUNCHER_SCANNER_FILE_H_

#include <sys/types.h>

#include <utility>

#include "common/unique_fd.h"

namespace launcher {

// What the check of the scanner's file found.
enum class ScannerVerdict {
  kRunnable,         // the scanner: a file of the user's or root's that
                     // only its owner may write, with its build's stamp
  kMissing,          // no such file, or it is not a regular file
  kOthersLink,       // a link of another user stands on the way to it
  kOthersFile,       // it belongs to another user
  kWritableByAll,    // every user may write it
  kWritableByGroup,  // its group may write it
  kNotTheScanner,    // no stamped program, or a launcher: not our scanner
  kNotOpened,        // the system lacked a resource (see error())
};

// A child started on the scanner's file, seen from the launcher.
class ScannerStart {
 public:
  ScannerStart(pid_t child, int error, common::UniqueFd report)
      : child_(child), error_(error), report_(std::move(report)) {}

  // The child, or 0 when none could be made (error() says why).
  pid_t child() const { return child_; }
  int error() const { return error_; }

  // Waits until the child runs the scanner or has found it cannot: 0, or
  // the errno its start failed with. The child then ends on its own.
  int AwaitStart();

 private:
  pid_t child_;
  int error_;
  common::UniqueFd report_;  // closed on the child's exec; else its errno
};

class ScannerFile {
 public:
  // Opens `name` (a name in the current directory, or a path) and checks it.
  explicit ScannerFile(const char* name);

  ScannerVerdict verdict() const { return verdict_; }
  // For kNotOpened: EMFILE, ENFILE or ENOMEM.
  int error() const { return error_; }

  // Starts a child running the checked file with `argv`; a kRunnable file
  // only. Call with every signal blocked: the child sets each caught signal
  // and SIGINT back to the default, empties its signal mask and then runs
  // the file, so nothing of the launcher's handling reaches the scanner.
  ScannerStart Start(char* const argv[]) const;

 private:
  common::UniqueFd fd_;  // O_PATH; valid for kRunnable
  ScannerVerdict verdict_ = ScannerVerdict::kMissing;
  int error_ = 0;
};

}  // namespace launcher

#endif  // LAUNCHER_SCANNER_FILE_H_
