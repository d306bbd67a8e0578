// text_file.h: buffered reading of text files under DOS line rules.
//
// A line ends in CR LF or a lone CR; an LF that does not follow a CR is an
// ordinary byte. Reading stops in front of a 0x1A end-of-file mark; an
// append cuts a mark found among the last 128 bytes (EndMarkNearEnd). Every
// operation that fails performs the failure stop (failure.h), naming the
// caller's line.
#ifndef COMMON_TEXT_FILE_H_
#define COMMON_TEXT_FILE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <source_location>
#include <sys/stat.h>
#include <string>
#include <memory>
#include <string_view>

#include "common/byte_mask.h"
#include "common/dos_line_rule.h"
#include "common/io.h"
#include "common/short_string.h"
#include "common/unique_fd.h"

namespace common {

// The window at the end of a file in which an append looks for a 0x1A.
inline constexpr std::int64_t kEndMarkWindow = 128;

// The offset of the first 0x1A among the last kEndMarkWindow bytes of the
// file of `size` bytes open on `fd`, or -1 in *at when there is none: the
// mark an append cuts away. Reads without moving the descriptor's offset.
IoStatus EndMarkNearEnd(int fd, std::int64_t size, std::int64_t* at);

class TextFile {
 public:
  using Site = std::source_location;
  // The buffer DOS gave each text file; results never depend on the size.
  static constexpr std::size_t kDosBufferSize = 128;
  static constexpr std::size_t kDefaultBufferSize = 256 * 1024;

  explicit TextFile(std::size_t buffer_size = kDefaultBufferSize);
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // Opens an existing file read-only; the position starts at 0. A pipe or
  // FIFO is first read to its end into an unnamed temporary file, which is
  // then read in its place, so that its size is known. A Ctrl-C ends the
  // wait for a writer or the copy (UserBreak). Links are followed only as common/trusted_path allows, and
  // a FIFO is read only when it belongs to the user or to root: anything
  // else is refused as access denied.
  void OpenReadWhole(std::string_view name, Site where = Site::current());
  // Reads, from its start, the file open on `fd`, which stays the caller's:
  // Close leaves it open. `name` names it in failures.
  void ReadFrom(int fd, std::string_view name, Site where = Site::current());
  // Closes what this file opened, reporting what closing reports.
  void Close(Site where = Site::current());

  bool is_open() const { return fd_ >= 0; }

  // Copies up to `max` bytes of the current line into `out`, stopping in
  // front of a CR or a 0x1A; returns the count.
  std::size_t ReadText(char* out, std::size_t max, Site where = Site::current());
  template <std::size_t kCapacity>
  ShortString<kCapacity> ReadText(Site where = Site::current()) {
    ShortString<kCapacity> text;
    text.SetSize(ReadText(text.data(), kCapacity, where));
    return text;
  }
  // Passes the rest of the line and its line end; stops in front of 0x1A.
  void SkipLine(Site where = Site::current());
  // ReadText(max) followed by SkipLine(), in one step: the scan's way of
  // reading. The text stays valid until the next read. REQUIRES: max <= 255.
  std::string_view ReadLine(std::size_t max, Site where = Site::current()) {
    // Most lines lie whole in the buffer, their line end included.
    std::size_t stop = NextStop(next_);
    if (stop + 1 < count_ && EndsLine(buffer_.bytes[stop])) {
      const char* start = buffer_.bytes.get() + next_;
      std::size_t length = stop - next_;
      next_ = stop + LineEndLength(buffer_.bytes[stop + 1]);
      return {start, length < max ? length : max};
    }
    return ReadLineSlowly(max, where);
  }
  // True when no byte is left or the next one is 0x1A.
  bool AtEnd(Site where = Site::current());
  // True when the last read from the file found its end and every byte it
  // delivered has been handed out: nothing more comes from here on.
  bool ReachedEnd() const { return found_end_ && next_ == count_; }
  // In front of a 0x1A: passes it and the 0x1A bytes right
  // behind it that the buffer holds; elsewhere passes one byte, as
  // TextSeek(TextPos() + 1). Returns how many bytes were passed.
  std::int64_t SkipMarks(Site where = Site::current());

  // The bytes from the position up to the next 0x1A or the
  // end, as far as the buffer holds them after one refill; empty at the
  // end or in front of a mark. Consumes them.
  std::string_view ReadRaw(Site where = Site::current());

  // The bytes the buffer holds from the position on, end-of-
  // file marks included, left in place; Consume(n) then passes n of them.
  // At least kHeldPadding bytes behind them may be read (their values mean
  // nothing), so that blocks can be looked at whole.
  static constexpr std::size_t kHeldPadding = 128;
  std::string_view Held() const {
    return {buffer_.bytes.get() + next_, count_ - next_};
  }
  void Consume(std::size_t n) { next_ += n; }

  // Offset of the next byte a read delivers.
  std::int64_t TextPos() const { return handle_pos_ - static_cast<std::int64_t>(count_ - next_); }
  void TextSeek(std::int64_t position, Site where = Site::current());
  std::int64_t TextSize(Site where = Site::current());
  // The descriptor read from, for a reader that reads ahead of this file.
  int descriptor() const { return fd_; }

  // The name the file was opened with.
  const std::string& name() const { return name_; }

  // Buffers as the text file holds them: page-aligned, zeroed when new,
  // `size` bytes to read into and kHeldPadding more behind them.
  struct FreeBuffer {
    std::size_t mapped = 0;  // the bytes of a mapping; 0 for the heap
    void operator()(char* p) const;
  };
  struct Buffer {
    std::unique_ptr<char[], FreeBuffer> bytes;
    std::size_t size = 0;
  };
  static Buffer NewBuffer(std::size_t size);

  // What refills the buffer in place of a read of the file, such as a
  // thread that reads ahead: Next swaps the exhausted buffer for one
  // holding the bytes of the file from `position` on; returns their count,
  // 0 at the end of the file, or -errno when the read failed.
  class Refill {
   public:
    virtual ~Refill() = default;
    virtual long Next(Buffer& buffer, std::int64_t position) = 0;
  };
  // Refills come from here from now on; nullptr for reads of
  // the file again (the caller then seeks it where reading goes on).
  void SetRefill(Refill* refill) { refill_ = refill; }

 private:
  // Takes over an open descriptor for reading from its start.
  void AdoptForReading(int fd, bool borrowed);
  // Refills an exhausted buffer; false at the end of the file.
  bool Fill(Site where);
  [[noreturn]] void FailWithErrno(int error, Site where);
  std::string_view ReadLineSlowly(std::size_t max, Site where);

  // Offset of the first line end or 0x1A in the buffer at or after i;
  // count_ when there is none.
  std::size_t NextStop(std::size_t i) {
    return NextMarked(i, count_, stops_, [this](std::size_t block) {
      return MaskOfBytes(buffer_.bytes.get() + (block << 6), kLineEnd, kEndOfFileMark);
    });
  }

  std::string name_;
  UniqueFd owned_;  // what this file opened or took over
  int fd_ = -1;     // the descriptor in use: owned_'s, or the caller's (ReadFrom)
  Buffer buffer_;
  Refill* refill_ = nullptr;
  BlockBits stops_;  // of the buffer's bytes, for NextStop
  std::size_t count_ = 0;  // bytes held
  std::size_t next_ = 0;   // next byte to hand out
  std::int64_t handle_pos_ = 0;  // the handle's position
  bool found_end_ = false;       // the last read delivered nothing
  char line_[255];               // a line that ReadLine had to gather
};

}  // namespace common

#endif  // COMMON_TEXT_FILE_H_
