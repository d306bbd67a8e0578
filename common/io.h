// io.h: writing a whole buffer and reading a whole file, with the system's
// error number returned as a value.
#ifndef COMMON_IO_H_
#define COMMON_IO_H_

#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/unique_fd.h"

namespace common {

// What a system call came to: the errno it left, or 0 when it worked.
struct [[nodiscard]] IoStatus {
  int error = 0;
  explicit operator bool() const { return error == 0; }
};

// Writes every byte, going on after a short write and retrying a write
// that a signal interrupted. A short write is followed by another, so that
// the system itself tells why it takes no more (ENOSPC, EFBIG, EIO, ...);
// a write that takes nothing without an error counts as ENOSPC. When
// `written` is given it receives the count of bytes that got in, also on
// failure.
IoStatus WriteAll(int fd, std::string_view bytes,
                  std::size_t* written = nullptr);

// Reads the whole file at `path` into `bytes`, to its real end (a size
// taken beforehand is only a first guess). ENOMEM when the bytes do not fit
// in memory. On failure `bytes` holds nothing of use.
IoStatus ReadWholeFile(const char* path, std::vector<unsigned char>* bytes);

// Reads `size` bytes at `offset` without moving the descriptor's offset,
// going on after a short read and retrying one that a signal interrupted.
// *got receives the count read: less than `size` only at the file's end or
// on failure.
IoStatus PreadAll(int fd, char* out, std::size_t size, std::int64_t offset,
                  std::size_t* got);

// An unnamed file open for reading and writing in `directory` (relative to
// the directory descriptor `at`), gone when its descriptor closes unless it
// is given a name (linkat() of /proc/self/fd/N). Where the file system has
// no unnamed files: with `fallback`, a named one created exclusively and
// removed at once, which can never be given a name; without, no file and
// *error says why (EOPNOTSUPP, EISDIR or EINVAL). *error is set on failure.
UniqueFd OpenUnnamedFile(const std::string& directory, int* error,
                         int at = AT_FDCWD, bool fallback = true);

}  // namespace common

#endif  // COMMON_IO_H_
