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

template <typename OnLine>
PartEnd ReadPart(int fd, std::int64_t from, std::int64_t to, std::size_t longest,
                 std::size_t piece_bytes, char* buffer, OnLine&& on_line) {
  constexpr char kReturn = common::kLineEnd;
  constexpr char kMark = common::kEndOfFileMark;
  PartEnd end;
  auto read_at = [fd](char* out, std::size_t n, std::int64_t at) -> long {
    std::size_t got = 0;
    const common::IoStatus status = common::PreadAll(fd, out, n, at, &got);
    return status ? static_cast<long>(got) : -status.error;
  };
  auto ends = [&end](PartEnd::How how, std::int64_t at, int error) {
    end.how = how;
    end.stop = at;
    end.error = error;
    return end;
  };
  // A line that ends in this piece and may be taken starts in the bytes
  // kept from the last one at the earliest, with the CR in front of it and
  // the LF that may follow that CR.
  const std::size_t carry = longest + 2;
  std::int64_t base = from > static_cast<std::int64_t>(carry)
                          ? from - static_cast<std::int64_t>(carry)
                          : 0;
  const std::size_t ahead = static_cast<std::size_t>(from - base);
  // The bytes in front of the part: their last CR is where its first line
  // begins; their 0x1A, if any, is the previous part's to find.
  const long got = read_at(buffer, ahead, base);
  if (got < 0) return ends(PartEnd::How::kError, base, static_cast<int>(-got));
  if (static_cast<std::size_t>(got) < ahead) return ends(PartEnd::How::kEnd, base + got, 0);
  // The last CR met, as an index into the buffer: -1 when the first line
  // starts at the file's start, far below 0 when it starts too long before
  // the part to matter.
  constexpr std::ptrdiff_t kLongAgo = std::ptrdiff_t{-1} << 40;
  const void* cr = ahead > 0 ? ::memrchr(buffer, kReturn, ahead) : nullptr;
  std::ptrdiff_t previous = cr != nullptr ? static_cast<const char*>(cr) - buffer
                            : base == 0   ? -1
                                          : kLongAgo;
  std::size_t have = ahead;
  bool own_return = false;  // a CR of the part's own has been met
  for (;;) {
    const std::int64_t at = base + static_cast<std::int64_t>(have);
    if (at >= to) {
      ends(PartEnd::How::kPartEnd, to, 0);
      break;
    }
    std::size_t want = piece_bytes;
    if (to - at < static_cast<std::int64_t>(want)) want = static_cast<std::size_t>(to - at);
    const long n = read_at(buffer + have, want, at);
    if (n <= 0) {
      if (n == 0) {
        ends(PartEnd::How::kEnd, at, 0);
      } else {
        ends(PartEnd::How::kError, at, static_cast<int>(-n));
      }
      break;
    }
    const std::size_t scan_from = have;
    have += static_cast<std::size_t>(n);
    // Marks are rare: one look for the first, then the CRs in front of it.
    const void* found_mark = std::memchr(buffer + scan_from, kMark, have - scan_from);
    const std::size_t mark =
        found_mark != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found_mark) - buffer)
                              : have;
    for (std::size_t b = scan_from; b < mark; b += 64) {
      std::uint64_t bits = common::MaskOfBytes(buffer + b, kReturn, kReturn);
      if (mark - b < 64) bits &= (std::uint64_t{1} << (mark - b)) - 1;
      while (bits != 0) {
        const std::size_t i = b + static_cast<std::size_t>(__builtin_ctzll(bits));
        bits &= bits - 1;
        const std::ptrdiff_t start = previous + 1;
        const bool behind_return = previous >= 0;  // not the file's first line
        previous = static_cast<std::ptrdiff_t>(i);
        own_return = true;
        if (start < 0) continue;
        // An LF right behind a CR belongs to that line end.
        const std::size_t s =
            static_cast<std::size_t>(start) +
            (behind_return && static_cast<std::size_t>(start) < i &&
             common::JoinsLineEnd(buffer[start]));
        if (i - s > longest) continue;
        on_line(std::string_view(buffer + s, i - s), base + static_cast<std::int64_t>(s), base);
      }
    }
    if (own_return) end.last_return = base + previous;
    if (mark < have) {
      ends(PartEnd::How::kMark, base + static_cast<std::int64_t>(mark), 0);
      break;
    }
    const std::size_t keep = std::min(have, carry);
    std::memmove(buffer, buffer + have - keep, keep);
    base += static_cast<std::int64_t>(have - keep);
    previous -= static_cast<std::ptrdiff_t>(have - keep);
    if (previous < kLongAgo) previous = kLongAgo;
    have = keep;
  }
  return end;
}

}  // namespace scanner

#endif  // SCANNER_FILE_PART_H_
