// io.cc: the one write loop and the one whole-file read.
#include "common/io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <ctime>
#include <string>
#include <new>

#include "common/unique_fd.h"

namespace common {

IoStatus WriteAll(int fd, std::string_view bytes, std::size_t* written) {
  std::size_t done = 0;
  IoStatus status;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;  // a signal is not a failure
    if (n <= 0) {
      // A return of 0 sets no errno, so a stale value must not be reported; stopping here also
      // keeps the loop from spinning without progress.
      status = {n < 0 ? errno : ENOSPC};
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (written) *written = done;
  return status;
}

IoStatus ReadWholeFile(const char* path, std::vector<unsigned char>* bytes) {
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return {errno};
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return {errno};
  try {
    // The extra byte lets a file of exactly the stated size finish without growing: 100 bytes fill
    // 100 of 101, and the next read, with one byte of room, returns 0. It also keeps the buffer
    // from starting empty, where doubling would stay at 0.
    bytes->resize(static_cast<std::size_t>(info.st_size) + 1);
    std::size_t filled = 0;
    while (true) {
      // A read into no room would return 0 and pass for the end of the file, so a full buffer
      // grows first: from a stated size of 0 it goes 1, 2, 4 and so on.
      if (filled == bytes->size()) bytes->resize(bytes->size() * 2);
      ssize_t n =
          ::read(fd.get(), bytes->data() + filled, bytes->size() - filled);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return {errno};
      if (n == 0) break;
      filled += static_cast<std::size_t>(n);
    }
    bytes->resize(filled);
  } catch (const std::bad_alloc&) {
    return {ENOMEM};
  }
  return {};
}

IoStatus PreadAll(int fd, char* out, std::size_t size, std::int64_t offset,
                  std::size_t* got) {
  std::size_t done = 0;
  IoStatus status;
  while (done < size) {
    ssize_t n = ::pread(fd, out + done, size - done,
                        static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) status = {errno};
    // The end of the file leaves the status at success, so a caller that needs all the bytes has
    // to compare *got with size.
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  *got = done;
  return status;
}

UniqueFd OpenUnnamedFile(const std::string& directory, int* error, int at,
                         bool fallback) {
  UniqueFd fd(::openat(at, directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  const bool unsupported =
      !fd.valid() && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL);
  if (unsupported && fallback) {
    // A file system without unnamed files: a named one, removed at once.
    // Created exclusively, never through a link.
    for (int attempt = 0; attempt < 100 && !fd.valid(); ++attempt) {
      timespec now{};
      ::clock_gettime(CLOCK_REALTIME, &now);
      std::string name = directory + "/movri." + std::to_string(::getpid()) + "." +
                         std::to_string(now.tv_nsec) + "." + std::to_string(attempt);
      fd.Reset(::openat(at, name.c_str(),
                        O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (fd.valid()) {
        ::unlinkat(at, name.c_str(), 0);
      } else if (errno != EEXIST) {
        // Only a name already taken is worth another try, with a fresh time and attempt number;
        // other errors end the loop and reach *error through errno.
        break;
      }
    }
  }
  *error = fd.valid() ? 0 : errno;
  return fd;
}

}  // namespace common
