// text_file.cc: buffered reading of text files under DOS line rules.
#include "common/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "common/failure.h"
#include "common/signals.h"
#include "common/io.h"
#include "common/mapped_pages.h"
#include "common/pipe_spool.h"
#include "common/source_number.h"
#include "common/trusted_path.h"
#include "common/unique_fd.h"

MOVRI_SOURCE_NUMBER(6);

namespace common {

IoStatus EndMarkNearEnd(int fd, std::int64_t size, std::int64_t* at) {
  std::int64_t window = std::min<std::int64_t>(kEndMarkWindow, size);
  char tail[kEndMarkWindow];
  std::size_t got = 0;
  IoStatus status =
      PreadAll(fd, tail, static_cast<std::size_t>(window), size - window, &got);
  *at = -1;
  if (!status) return status;
  if (const void* mark = std::memchr(tail, kEndOfFileMark, got)) {
    *at = size - window + (static_cast<const char*>(mark) - tail);
  }
  return status;
}

void TextFile::FreeBuffer::operator()(char* p) const {
  if (mapped > 0) {
    UnmapPages(p, mapped);
  } else {
    std::free(p);
  }
}

// The kernel copies into a buffer that starts on a page five times faster
// than into one 16 bytes off it (1 GiB from the page cache: 0.15 s against
// 0.8 s), so the buffer starts on a page. Zeroed, so that no byte looked at
// was never written: a big buffer is mapped pages, which come zeroed when
// first touched, a small one is cleared here.
TextFile::Buffer TextFile::NewBuffer(std::size_t size) {
  std::size_t rounded = PageRounded(size + kHeldPadding);
  if (rounded >= 16 * kPageBytes)
    return {{static_cast<char*>(MapPages(rounded)), FreeBuffer{rounded}}, size};
  char* p = static_cast<char*>(std::aligned_alloc(kPageBytes, rounded));
  if (p == nullptr) throw std::bad_alloc();
  std::memset(p, 0, rounded);
  return {{p, FreeBuffer{0}}, size};
}

TextFile::TextFile(std::size_t buffer_size) : buffer_(NewBuffer(buffer_size)) {}

TextFile::~TextFile() = default;

void TextFile::FailWithErrno(int error, Site where) {
  Fail(FailureNumberFor(error, name_), where);
}

void TextFile::AdoptForReading(int fd, bool borrowed) {
  owned_.Reset(borrowed ? -1 : fd);
  fd_ = fd;
  count_ = next_ = 0;
  handle_pos_ = 0;
  found_end_ = false;
  stops_.Forget();
}

void TextFile::ReadFrom(int fd, std::string_view name, Site where) {
  name_ = name;
  if (::lseek(fd, 0, SEEK_SET) < 0) FailWithErrno(errno, where);
  AdoptForReading(fd, /*borrowed=*/true);
}

void TextFile::OpenReadWhole(std::string_view name, Site where) {
  name_ = name;
  // Not blocking, so that a FIFO without a writer does not hold the open.
  int error = 0;
  bool refused = false;
  UniqueFd fd = OpenTrusted(name, O_RDONLY | O_NONBLOCK | O_NOCTTY, &error, &refused);
  if (!fd.valid()) FailWithErrno(error, where);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) FailWithErrno(errno, where);
  // What is read is judged by what was opened, whatever the name was when
  // it was looked at before: a regular file, or a pipe or FIFO.
  if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) FailWithErrno(EACCES, where);
  if (!S_ISFIFO(st.st_mode)) {
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
      FailWithErrno(errno, where);
    AdoptForReading(fd.Release(), /*borrowed=*/false);
    return;
  }
  // Someone else's FIFO could feed the run whatever they like, for as long
  // as they like; a pipe the user's own shell made belongs to the user.
  if (!OwnedByUserOrRoot(st.st_uid)) FailWithErrno(EACCES, where);
  UniqueFd copy = SpoolPipe(fd.get(), {buffer_.bytes.get(), buffer_.size}, &error);
  if (!copy.valid()) FailWithErrno(error, where);
  AdoptForReading(copy.Release(), /*borrowed=*/false);
}

void TextFile::Close(Site where) {
  fd_ = -1;
  count_ = next_ = 0;
  // A borrowed descriptor is the caller's to close.
  if (owned_.valid() && owned_.Close() != 0 && errno != EINTR) FailWithErrno(errno, where);
}

bool TextFile::Fill(Site where) {
  ssize_t n;
  if (refill_ != nullptr) {
    n = refill_->Next(buffer_, handle_pos_);
    if (n < 0) FailWithErrno(static_cast<int>(-n), where);
  } else {
    do {
      n = ::read(fd_, buffer_.bytes.get(), buffer_.size);
    } while (n < 0 && errno == EINTR);
  }
  if (n < 0) FailWithErrno(errno, where);
  next_ = 0;
  count_ = static_cast<std::size_t>(n);
  handle_pos_ += n;
  found_end_ = n == 0;
  stops_.Forget();
  return n > 0;
}

std::size_t TextFile::ReadText(char* out, std::size_t max, Site where) {
  std::size_t copied = 0;
  while (copied < max) {
    if (next_ == count_ && !Fill(where)) break;
    std::size_t stop = NextStop(next_);
    std::size_t n = std::min(stop - next_, max - copied);
    std::memcpy(out + copied, buffer_.bytes.get() + next_, n);
    copied += n;
    next_ += n;
    if (next_ == stop && stop < count_) break;  // in front of CR or 0x1A
  }
  return copied;
}

void TextFile::SkipLine(Site where) {
  for (;;) {
    if (next_ == count_ && !Fill(where)) return;
    std::size_t stop = NextStop(next_);
    if (stop == count_) {
      next_ = count_;
      continue;
    }
    next_ = stop;
    if (buffer_.bytes[stop] == kEndOfFileMark) return;  // a 0x1A is never passed
    ++next_;
    if (next_ == count_ && !Fill(where)) return;
    if (JoinsLineEnd(buffer_.bytes[next_])) ++next_;
    return;
  }
}

std::string_view TextFile::ReadLineSlowly(std::size_t max, Site where) {
  std::size_t length = ReadText(line_, max, where);
  SkipLine(where);
  return {line_, length};
}

bool TextFile::AtEnd(Site where) {
  if (next_ == count_ && !Fill(where)) return true;
  return buffer_.bytes[next_] == kEndOfFileMark;
}

std::string_view TextFile::ReadRaw(Site where) {
  if (next_ == count_ && !Fill(where)) return {};
  const char* start = buffer_.bytes.get() + next_;
  const void* mark = std::memchr(start, kEndOfFileMark, count_ - next_);
  std::size_t n =
      mark ? static_cast<std::size_t>(static_cast<const char*>(mark) - start)
           : count_ - next_;
  next_ += n;
  return {start, n};
}

void TextFile::TextSeek(std::int64_t position, Site where) {
  // A position the buffer holds is reached without reading again: a 256 MiB
  // base with a mark every 512 bytes takes 1.3 times the time of one
  // without marks, instead of some 50 times.
  std::int64_t held_from = handle_pos_ - static_cast<std::int64_t>(count_);
  if (position >= held_from && position <= handle_pos_) {
    next_ = static_cast<std::size_t>(position - held_from);
    return;
  }
  if (::lseek(fd_, position, SEEK_SET) < 0) FailWithErrno(errno, where);
  handle_pos_ = position;
  count_ = next_ = 0;
  found_end_ = false;
}

std::int64_t TextFile::SkipMarks(Site where) {
  if (next_ == count_ || buffer_.bytes[next_] != kEndOfFileMark) {
    TextSeek(TextPos() + 1, where);
    return 1;
  }
  std::size_t start = next_;
  while (next_ < count_ && buffer_.bytes[next_] == kEndOfFileMark) ++next_;
  return static_cast<std::int64_t>(next_ - start);
}

std::int64_t TextFile::TextSize(Site where) {
  struct stat st;
  if (::fstat(fd_, &st) != 0) FailWithErrno(errno, where);
  return st.st_size;
}

}  // namespace common
