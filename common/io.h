// io.h: writing a whole buffer and reading a whole file, with the system's
// error number returned as a value.
#ifndef COMMON_IO_H_
#define COMMON_IO_H_

#include <cstddef>
#include <string_view>
#include <vector>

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

}  // namespace common

#endif  // COMMON_IO_H_
