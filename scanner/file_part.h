// file_part.h: the lines that end in one chunk of a file, as reading the
// whole file under DOS line rules splits them, found from the chunk and
// the bytes in front of it alone, so that the threads of read_ahead.h can
// split the chunks of a file at once.
#ifndef SCANNER_FILE_PART_H_
#define SCANNER_FILE_PART_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "common/byte_mask.h"
#include "common/dos_line_rule.h"

namespace scanner {

// How a chunk ended: at its end, or at a 0x1A, where reading the whole
// file stops; and its last CR in front of that, -1 when there is none.
struct PartEnd {
  enum class How { kPartEnd, kMark };
  How how = How::kPartEnd;
  std::int64_t stop = 0;  // where the mark is
  std::int64_t last_return = -1;
};

// Calls on_line(text, offset) for each line of at most `longest` bytes
// whose CR lies in the `count` bytes of the chunk at offset `at`, in front
// of its first 0x1A. `bytes` holds `front` bytes of the file in front of
// the chunk, then the chunk and 64 bytes that may be read: all of the file
// in front of it, or at least longest + 2 bytes, so that where the first
// line starts is known or it is too long to matter. Returns kMark at the
// first 0x1A, else kPartEnd.
template <typename OnLine>
PartEnd TakeChunkLines(const char* bytes, std::size_t front, std::size_t count, std::int64_t at,
                       std::size_t longest, OnLine&& on_line) {
  const char* const b = bytes + front;
  const std::int64_t first_held = at - static_cast<std::int64_t>(front);
  PartEnd end;
  const void* found = std::memchr(b, common::kEndOfFileMark, count);
  const std::size_t mark = found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - b) : count;
  // The last CR met: in front of the chunk, before the file (-1), or
  // too long before to matter.
  const void* cr = front > 0 ? ::memrchr(bytes, common::kLineEnd, front) : nullptr;
  std::int64_t previous = cr != nullptr ? first_held + (static_cast<const char*>(cr) - bytes)
                          : first_held == 0 ? -1
                                            : first_held - static_cast<std::int64_t>(longest) - 2;
  for (std::size_t k = 0; k < mark; k += 64) {
    std::uint64_t bits = common::MaskOfBytes(b + k, common::kLineEnd, common::kLineEnd);
    if (mark - k < 64) bits &= (std::uint64_t{1} << (mark - k)) - 1;
    for (; bits != 0; bits &= bits - 1) {
      const std::int64_t i = at + static_cast<std::int64_t>(k) + __builtin_ctzll(bits);
      std::int64_t start = previous + 1;
      previous = i;
      // The tail of the line end in front of it belongs to that line end
      // (not in front of the file's first line).
      if (start > 0 && start < i && start >= first_held && common::JoinsLineEnd(b[start - at])) ++start;
      if (start < first_held || i - start > static_cast<std::int64_t>(longest)) continue;
      on_line(std::string_view(b + (start - at), static_cast<std::size_t>(i - start)), start);
    }
  }
  if (previous >= at) end.last_return = previous;
  if (mark < count) {
    end.how = PartEnd::How::kMark;
    end.stop = at + static_cast<std::int64_t>(mark);
  }
  return end;
}

}  // namespace scanner

#endif  // SCANNER_FILE_PART_H_
