// failure.cc: failure numbers, the failure line and the ends of a run.
#include "common/failure.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <sys/stat.h>

#include "common/console.h"
#include "common/io.h"

namespace common {
namespace {

// True when the directory part of the path exists (or there is none).
bool DirectoryOfPathExists(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return true;
  std::string dir(path.substr(0, slash));
  if (dir.empty()) return true;
  struct stat st;
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Source files named in failure lines, by number. A number, not a name,
// keeps the line as short as it always was.
constexpr std::string_view kSourceFiles[] = {
    "",             // 0: unknown
    "run.cc",       // 1
    "scan.cc",      // 2
    "batch.cc",     // 3
    "collection.cc",// 4
    "line_index.cc",// 5
    "text_file.cc", // 6
    "timing.cc",    // 7
    "console.cc",   // 8
    "launch.cc",    // 9
    "main.cc",      // 10
    "terminal.cc",  // 11
    "read_ahead.cc",// 12
};

}  // namespace

void Fail(int number, std::source_location where) {
  throw FailureStop{number, where};
}

int FailureNumberFor(int error, std::string_view path) {
  switch (error) {
    case ENOENT:
      return DirectoryOfPathExists(path) ? 2 : 3;
    case ENOTDIR:
    case ENAMETOOLONG:
      return 3;
    case EMFILE:
    case ENFILE:
      return 4;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
      return 5;
    case EBADF:
      return 6;
    case EROFS:
      return kFailureWriteProtected;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kFailureDiskFull;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
      return kFailureNotReady;
    case ENOMEM:
      return kFailureNoMemory;
    default:
      return kFailureGeneral;
  }
}

int SourceFileNumber(std::string_view file_name) {
  std::size_t slash = file_name.rfind('/');
  if (slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
  for (std::size_t i = 1; i < std::size(kSourceFiles); ++i) {
    if (kSourceFiles[i] == file_name) return static_cast<int>(i);
  }
  return 0;
}

std::string FailureLine(const FailureStop& stop) {
  char line[64];
  unsigned file = static_cast<unsigned>(SourceFileNumber(stop.where.file_name())) & 0xFFFF;
  unsigned at = static_cast<unsigned>(stop.where.line()) & 0xFFFF;
  std::snprintf(line, sizeof line, "Runtime error %03d at %04X:%04X.\r\n",
                stop.number, file, at);
  return line;
}

int EndWithFailure(Console& console, const FailureStop& stop) {
  // The user's shell goes on in this terminal: give the cursor back, and
  // start the failure line on a row of its own.
  console.ShowCursor();
  console.WriteOut();
  console.EndRow();
  // A failure line that cannot be written is dropped: the exit code says it.
  (void)WriteAll(STDOUT_FILENO, FailureLine(stop));
  return stop.number;
}

int EndWithBreak(Console& console) {
  ClearBreak();  // acted on: the grace timer has nothing left to do
  console.ShowCursor();
  console.WriteOut();
  console.EndRow();
  return kUserBreakExitCode;
}

}  // namespace common
