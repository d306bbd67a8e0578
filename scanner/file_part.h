// file_part.h: the lines that end in one chunk of a file, as reading the
// whole file under DOS line rules splits them, found from the chunk and
// the bytes in front of it alone, so that the threads of read_ahead.h can
// split the chunks of a file at once.
#ifndef SCANNER_FILE_PART_H_
#define SCANNER_FILE_PART_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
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

// Bit k set when p[k] is a line end, p[k - 1] is `last` and p[k - back]
// is `other`, for 16 positions at once. REQUIRES: p - back and p + 15
// readable.
inline std::uint32_t MaskOfEnds(const char* p, char last, std::size_t back, char other) {
#if defined(MOVRI_BYTE_MASK_SSE2)
  const __m128i ends = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                      _mm_set1_epi8(common::kLineEnd));
  const __m128i lasts = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 1)),
                                       _mm_set1_epi8(last));
  const __m128i others = _mm_cmpeq_epi8(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - back)), _mm_set1_epi8(other));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_and_si128(_mm_and_si128(ends, lasts), others)));
#else
  std::uint32_t bits = 0;
  for (int k = 0; k < 16; ++k) {
    if (p[k] == common::kLineEnd && p[k - 1] == last && p[k - static_cast<std::ptrdiff_t>(back)] == other)
      bits |= std::uint32_t{1} << k;
  }
  return bits;
#endif
}

// Finds, among the lines whose CR lies in the `count` bytes of the chunk
// at offset `at` in front of its first 0x1A, the first that is each of a
// few texts, with no line split: only where a CR has a text's last byte
// in front of it and its middle byte where it would be are the bytes
// compared and the line's start checked. Calls on_text(k, offset) for
// texts[k] found, once at most for each. Each text is 1 to `front` bytes
// long (or the chunk is the file's first) and holds no CR. `bytes` as for
// TakeChunkLines; returns how the chunk ended, as that does.
template <typename OnText>
PartEnd FindChunkTexts(const char* bytes, std::size_t front, std::size_t count, std::int64_t at,
                       std::span<const std::string_view> texts, OnText&& on_text) {
  const char* const b = bytes + front;
  PartEnd end;
  const void* found = std::memchr(b, common::kEndOfFileMark, count);
  const std::size_t mark = found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - b) : count;
  const void* cr = mark > 0 ? ::memrchr(b, common::kLineEnd, mark) : nullptr;
  if (cr != nullptr) end.last_return = at + (static_cast<const char*>(cr) - b);
  if (mark < count) {
    end.how = PartEnd::How::kMark;
    end.stop = at + static_cast<std::int64_t>(mark);
  }
  for (std::size_t k = 0; k < texts.size(); ++k) {
    const std::string_view text = texts[k];
    const std::size_t n = text.size(), middle = n / 2;
    // A line end closer to the chunk's start than the text's length ends
    // no copy of it when the bytes in front do not reach that far.
    bool seen = false;
    for (std::size_t e = n > front ? n - front : 0; e < mark && !seen; e += 16) {
      std::uint32_t bits = MaskOfEnds(b + e, text[n - 1], n - middle, text[middle]);
      if (mark - e < 16) bits &= (std::uint32_t{1} << (mark - e)) - 1;
      for (; bits != 0 && !seen; bits &= bits - 1) {
        const char* s = b + e + static_cast<std::size_t>(__builtin_ctz(bits)) - n;
        if (!common::SameBytes(s, text.data(), n)) continue;
        const std::int64_t start = at + (s - b);
        // A line starts at the file's start, behind a CR (an LF there
        // belongs to that line end), or behind the LF of a CR LF.
        seen = start == 0 || (common::EndsLine(s[-1]) && !common::JoinsLineEnd(s[0])) ||
               (start > 1 && common::JoinsLineEnd(s[-1]) && common::EndsLine(s[-2]));
        if (seen) on_text(k, start);
      }
    }
  }
  return end;
}

}  // namespace scanner

#endif  // SCANNER_FILE_PART_H_
