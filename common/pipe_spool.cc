// pipe_spool.cc: a pipe copied to an unnamed temporary file.
#include "common/pipe_spool.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "common/failure.h"
#include "common/source_number.h"
#include "common/terminal.h"

MOVRI_SOURCE_NUMBER(13);

namespace common {
namespace {

// How long a wait for a pipe's writer sleeps before it looks at the break
// flag again, in case the Ctrl-C came just before the wait began.
constexpr int kPipeWaitMilliseconds = 100;

// The spool: in $TMPDIR when it names a directory that takes the file, else
// in /tmp, so that a stale $TMPDIR does not make a pipe unreadable.
UniqueFd OpenSpool(int* error) {
  const char* dir = std::getenv("TMPDIR");
  if (dir != nullptr && *dir != '\0') {
    UniqueFd fd = OpenUnnamedFile(dir, error);
    if (fd.valid() || (*error != ENOENT && *error != ENOTDIR)) return fd;
  }
  return OpenUnnamedFile("/tmp", error);
}

}  // namespace

UniqueFd SpoolPipe(int pipe, std::span<char> buffer, int* error) {
  UniqueFd copy = OpenSpool(error);
  if (!copy.valid()) return copy;
  for (;;) {
    if (BreakPending()) throw UserBreak{};
    pollfd ready{pipe, POLLIN, 0};
    int events = ::poll(&ready, 1, kPipeWaitMilliseconds);
    if (events < 0 && errno != EINTR) {
      *error = errno;
      return UniqueFd();
    }
    if (events <= 0) continue;
    ssize_t n = ::read(pipe, buffer.data(), buffer.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) {
      *error = errno;
      return UniqueFd();
    }
    if (n == 0) break;  // every writer has gone
    IoStatus written = WriteAll(
        copy.get(), {buffer.data(), static_cast<std::size_t>(n)});
    if (!written) {
      *error = written.error;
      return UniqueFd();
    }
  }
  if (::lseek(copy.get(), 0, SEEK_SET) < 0) {
    *error = errno;
    return UniqueFd();
  }
  *error = 0;
  return copy;
}

}  // namespace common
