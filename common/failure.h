// failure.h: the failure stop. Any file operation that fails ends the program
// with one "Runtime error" line on standard output and the failure number as
// its exit code. The stop travels as a thrown FailureStop up to main(), so
// that the screen is written out and the cursor restored on the way.
#ifndef COMMON_FAILURE_H_
#define COMMON_FAILURE_H_

#include <source_location>
#include <string>
#include <string_view>

#include "common/signals.h"

namespace common {

class Console;

// Failure numbers that do not come from an error number.
inline constexpr int kFailureDiskFull = 101;
inline constexpr int kFailureWriteProtected = 150;
inline constexpr int kFailureNotReady = 152;
inline constexpr int kFailureGeneral = 162;
inline constexpr int kFailureNoMemory = 203;
// Someone else held the lock on a file for longer than a run waits.
inline constexpr int kFailureLockViolation = 33;

struct FailureStop {
  int number;  // the failure number the user sees, also the exit code
  std::source_location where = std::source_location::current();
};

// Ends the current operation with the failure stop. `where` is the call
// site that the failure line points to.
[[noreturn]] void Fail(int number, std::source_location where);

// The one table from error numbers to failure numbers. `path`, when given,
// is the name whose opening failed: a missing directory on it turns "file
// not found" into "path not found".
int FailureNumberFor(int error, std::string_view path = {});

// "Runtime error NNN at SSSS:OOOO." with CR LF. SSSS numbers the source
// file of the failing call, OOOO is its line, both in upper-case hex.
std::string FailureLine(const FailureStop& stop);

// Number of a source file in failure lines, as the file of that name linked
// into this program declares it (source_number.h); 0 for any other file.
int SourceFileNumber(std::string_view file_name);

// Shows the cursor, writes the screen out, ends the row the cursor is on,
// then writes the failure line to standard output; returns the exit code.
int EndWithFailure(Console& console, const FailureStop& stop);

// Shows the cursor, writes the screen out and ends the cursor's row after
// a user break; returns the exit code.
int EndWithBreak(Console& console);

}  // namespace common

#endif  // COMMON_FAILURE_H_
