// file_part.h: one part of a file, read on its own and split into the
// lines that end in it, as reading the whole file under DOS line rules
// splits them. common/part_threads.h runs the parts at once.
#ifndef SCANNER_FILE_PART_H_
#define SCANNER_FILE_PART_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

#include "common/byte_mask.h"
#include "common/dos_line_rule.h"
#include "common/io.h"

namespace scanner {

// How reading a part ended, and what it saw of the whole file's lines.
struct PartEnd {
  enum class How {
    kPartEnd,  // it reached the next part's first byte
    kMark,     // at a 0x1A: reading the whole file stops there
    kEnd,      // at the end of the file
    kError,    // at a read that failed
  };
  How how = How::kPartEnd;
  std::int64_t stop = 0;  // where it stopped
  int error = 0;          // errno of the failed read
  // The last CR in the part, in front of the stop; -1 when there is none.
  std::int64_t last_return = -1;
};

inline constexpr std::int64_t kToTheEnd = std::numeric_limits<std::int64_t>::max();

// Reads the lines whose CR lies in [from, to) of the file open on `fd`
// (`to` kToTheEnd: up to the end, wherever that is by then) with pread,
// which leaves the descriptor's offset alone, in pieces of `piece_bytes`,
// into `buffer` (of PartBufferBytes), stopping at the first 0x1A. Calls
// on_line(text, offset, piece_offset) for each line of at most `longest`
// bytes: its text lies in the buffer, which holds the file's bytes from
// piece_offset on, and stays valid for the call only. The bytes in front
// of `from` are read first, to find where the first line begins.
inline std::size_t PartBufferBytes(std::size_t longest, std::size_t piece_bytes) {
  // The carry of the last piece, a piece, and a 64-byte block read past it.
  return longest + 2 + piece_bytes + 64;
}

// The steps of ReadPart, over the buffer: the bytes in front of the part,
// then one piece after another, each looked through for its line ends and
// its 0x1A, the last bytes of each carried to the front for the next.
template <typename OnLine>
class PartReader {
 public:
  PartReader(int fd, std::size_t longest, std::size_t piece_bytes, char* buffer,
             OnLine& on_line)
      : fd_(fd), longest_(longest), piece_bytes_(piece_bytes), carry_(longest + 2),
        buffer_(buffer), on_line_(on_line) {}

  // Inlined whole into the caller, so that a `longest` known there bounds
  // the loops of what on_line does with a line (the index's hash of each
  // line, unrolled: 6% of the time of indexing 4M records in parts).
  [[gnu::always_inline]] PartEnd Read(std::int64_t from, std::int64_t to) {
    if (ReadInFront(from)) {
      while (ReadPiece(to)) CarryOver();
    }
    return end_;
  }

 private:
  // The last line end met, as an index into the buffer: -1 when the first
  // line starts at the file's start, far below 0 when it starts too long
  // before the part to matter.
  static constexpr std::ptrdiff_t kLongAgo = std::ptrdiff_t{-1} << 40;

  // The count read, or -errno.
  long ReadAt(char* out, std::size_t n, std::int64_t at) const {
    std::size_t got = 0;
    const common::IoStatus status = common::PreadAll(fd_, out, n, at, &got);
    return status ? static_cast<long>(got) : -status.error;
  }
  void Ends(PartEnd::How how, std::int64_t at, int error) {
    end_.how = how;
    end_.stop = at;
    end_.error = error;
  }

  // A line that ends in the part and may be taken starts in the bytes in
  // front of it at the earliest, with the line end in front of it. Their
  // last line end is where the part's first line begins; their 0x1A, if
  // any, is the previous part's to find. False when reading ended there.
  bool ReadInFront(std::int64_t from) {
    base_ = from > static_cast<std::int64_t>(carry_) ? from - static_cast<std::int64_t>(carry_) : 0;
    const std::size_t ahead = static_cast<std::size_t>(from - base_);
    const long got = ReadAt(buffer_, ahead, base_);
    if (got < 0) {
      Ends(PartEnd::How::kError, base_, static_cast<int>(-got));
      return false;
    }
    if (static_cast<std::size_t>(got) < ahead) {
      Ends(PartEnd::How::kEnd, base_ + got, 0);
      return false;
    }
    const void* cr = ahead > 0 ? ::memrchr(buffer_, common::kLineEnd, ahead) : nullptr;
    previous_ = cr != nullptr ? static_cast<const char*>(cr) - buffer_
                : base_ == 0  ? -1
                              : kLongAgo;
    have_ = ahead;
    return true;
  }

  // Reads the next piece and takes its lines; false when reading ended.
  [[gnu::always_inline]] bool ReadPiece(std::int64_t to) {
    const std::int64_t at = base_ + static_cast<std::int64_t>(have_);
    if (at >= to) {
      Ends(PartEnd::How::kPartEnd, to, 0);
      return false;
    }
    std::size_t want = piece_bytes_;
    if (to - at < static_cast<std::int64_t>(want)) want = static_cast<std::size_t>(to - at);
    const long n = ReadAt(buffer_ + have_, want, at);
    if (n <= 0) {
      Ends(n == 0 ? PartEnd::How::kEnd : PartEnd::How::kError, at, static_cast<int>(-n));
      return false;
    }
    const std::size_t scan_from = have_;
    have_ += static_cast<std::size_t>(n);
    // Marks are rare: one look for the first, then the line ends in front
    // of it.
    const void* found = std::memchr(buffer_ + scan_from, common::kEndOfFileMark, have_ - scan_from);
    const std::size_t mark =
        found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - buffer_) : have_;
    TakeLines(scan_from, mark);
    if (own_return_) end_.last_return = base_ + previous_;
    if (mark < have_) {
      Ends(PartEnd::How::kMark, base_ + static_cast<std::int64_t>(mark), 0);
      return false;
    }
    return true;
  }

  // Hands on every line that ends in [from, mark) of the buffer. What the
  // lines change is kept in locals meanwhile: the calls they make could
  // write anywhere, and members would be read again after each.
  [[gnu::always_inline]] void TakeLines(std::size_t from, std::size_t mark) {
    const char* const buffer = buffer_;
    const std::int64_t base = base_;
    const std::size_t longest = longest_;
    std::ptrdiff_t previous = previous_;
    bool own_return = own_return_;
    for (std::size_t b = from; b < mark; b += 64) {
      std::uint64_t bits = common::MaskOfBytes(buffer + b, common::kLineEnd, common::kLineEnd);
      if (mark - b < 64) bits &= (std::uint64_t{1} << (mark - b)) - 1;
      for (; bits != 0; bits &= bits - 1) {
        const std::size_t i = b + static_cast<std::size_t>(__builtin_ctzll(bits));
        const std::ptrdiff_t start = std::exchange(previous, static_cast<std::ptrdiff_t>(i)) + 1;
        own_return = true;
        if (start < 0) continue;
        // The tail of the line end in front of it belongs to that line end
        // (not in front of the file's first line).
        const std::size_t s = static_cast<std::size_t>(start) +
                              (start > 0 && static_cast<std::size_t>(start) < i &&
                               common::JoinsLineEnd(buffer[start]));
        if (i - s > longest) continue;
        on_line_(std::string_view(buffer + s, i - s), base + static_cast<std::int64_t>(s), base);
      }
    }
    previous_ = previous;
    own_return_ = own_return;
  }

  // Keeps the last bytes at the front, where the next piece's lines may
  // start.
  void CarryOver() {
    const std::size_t keep = std::min(have_, carry_);
    std::memmove(buffer_, buffer_ + have_ - keep, keep);
    base_ += static_cast<std::int64_t>(have_ - keep);
    previous_ -= static_cast<std::ptrdiff_t>(have_ - keep);
    if (previous_ < kLongAgo) previous_ = kLongAgo;
    have_ = keep;
  }

  const int fd_;
  const std::size_t longest_, piece_bytes_, carry_;
  char* const buffer_;
  OnLine& on_line_;
  std::int64_t base_ = 0;       // the file offset of buffer_[0]
  std::size_t have_ = 0;        // bytes held
  std::ptrdiff_t previous_ = 0; // the last line end met
  bool own_return_ = false;     // a line end of the part's own has been met
  PartEnd end_;
};

template <typename OnLine>
[[gnu::always_inline]] inline PartEnd ReadPart(int fd, std::int64_t from, std::int64_t to, std::size_t longest,
                 std::size_t piece_bytes, char* buffer, OnLine&& on_line) {
  return PartReader<std::remove_reference_t<OnLine>>(fd, longest, piece_bytes, buffer, on_line)
      .Read(from, to);
}

}  // namespace scanner

#endif  // SCANNER_FILE_PART_H_
