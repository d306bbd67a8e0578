// file_part.h: the lines that end in one chunk of a file, as reading the
// whole file under DOS line rules splits them, found from the chunk and
// the bytes in front of it alone, so that the threads of read_ahead.h can
// split the chunks of a file at once.
#ifndef SCANNER_FILE_PART_H_
#define SCANNER_FILE_PART_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "common/byte_mask.h"
#include "common/dos_line_rule.h"

#if defined(MOVRI_BYTE_MASK_SSE2) && defined(__x86_64__)
#define MOVRI_FILE_PART_X86 1
#include <immintrin.h>
#endif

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

// What a probe's scan for a text's end looks for: a line end with the
// text's last byte in front of it and two more of its bytes where they
// would be, `back` and `back2` bytes in front of that line end.
struct TextEnd {
  char last;
  std::size_t back;
  char other;
  std::size_t back2;
  char other2;
};

// The first e in [from, to) where p[e] is a 0x1A, or is a line end with
// `end.last` at p[e - 1], `end.other` at p[e - end.back] and `end.other2`
// at p[e - end.back2]; `to` when there is none. One pass finds both, 64
// bytes at a time, as almost no block holds either. REQUIRES: the bytes
// from p + from - max(end.back, end.back2) on readable, and 63 behind
// p + to. Every form gives the same; NextTextEnd picks the widest at hand.
inline std::size_t NextTextEndPlain(const char* p, std::size_t from, std::size_t to, TextEnd end) {
  for (std::size_t e = from; e < to; ++e) {
    if (p[e] == common::kEndOfFileMark) return e;
    if (p[e] == common::kLineEnd && p[e - 1] == end.last && p[e - end.back] == end.other &&
        p[e - end.back2] == end.other2)
      return e;
  }
  return to;
}

#if defined(MOVRI_BYTE_MASK_SSE2)
inline std::size_t NextTextEndSse2(const char* p, std::size_t from, std::size_t to, TextEnd end) {
  const __m128i cr = _mm_set1_epi8(common::kLineEnd), mark = _mm_set1_epi8(common::kEndOfFileMark),
                last = _mm_set1_epi8(end.last), other = _mm_set1_epi8(end.other),
                other2 = _mm_set1_epi8(end.other2);
  auto load = [](const char* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
  auto hits = [&](const char* q) {
    const __m128i here = load(q);
    const __m128i ends = _mm_and_si128(_mm_cmpeq_epi8(here, cr), _mm_cmpeq_epi8(load(q - 1), last));
    const __m128i others = _mm_and_si128(_mm_cmpeq_epi8(load(q - end.back), other),
                                         _mm_cmpeq_epi8(load(q - end.back2), other2));
    return _mm_or_si128(_mm_and_si128(ends, others), _mm_cmpeq_epi8(here, mark));
  };
  for (std::size_t e = from; e < to; e += 64) {
    const __m128i h[4] = {hits(p + e), hits(p + e + 16), hits(p + e + 32), hits(p + e + 48)};
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(h[0], h[1]), _mm_or_si128(h[2], h[3]))) == 0) continue;
    std::uint64_t bits = 0;
    for (int k = 0; k < 4; ++k)
      bits |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(h[k]))} << (16 * k);
    return std::min<std::size_t>(e + static_cast<std::size_t>(__builtin_ctzll(bits)), to);
  }
  return to;
}
#endif

#if defined(MOVRI_FILE_PART_X86)
#pragma GCC push_options
#pragma GCC target("avx512bw")
inline std::size_t NextTextEndAvx512(const char* p, std::size_t from, std::size_t to, TextEnd end) {
  const __m512i cr = _mm512_set1_epi8(common::kLineEnd), mark = _mm512_set1_epi8(common::kEndOfFileMark),
                last = _mm512_set1_epi8(end.last), other = _mm512_set1_epi8(end.other),
                other2 = _mm512_set1_epi8(end.other2);
  for (std::size_t e = from; e < to; e += 64) {
    const char* q = p + e;
    const __m512i here = _mm512_loadu_si512(q);
    __mmask64 hits = _mm512_cmpeq_epi8_mask(here, cr);
    hits = _mm512_mask_cmpeq_epi8_mask(hits, _mm512_loadu_si512(q - 1), last);
    hits = _mm512_mask_cmpeq_epi8_mask(hits, _mm512_loadu_si512(q - end.back), other);
    hits = _mm512_mask_cmpeq_epi8_mask(hits, _mm512_loadu_si512(q - end.back2), other2);
    const std::uint64_t bits = hits | _mm512_cmpeq_epi8_mask(here, mark);
    if (bits != 0) return std::min<std::size_t>(e + static_cast<std::size_t>(__builtin_ctzll(bits)), to);
  }
  return to;
}
#pragma GCC pop_options

// True when the processor runs AVX-512 (BW): the form of 64 bytes a step
// is twice as fast as SSE2's (4.8 against 10.8 us for a chunk of 256 KiB);
// one of AVX2 was hardly faster than SSE2's (9.5 us).
inline bool HasAvx512() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512bw") != 0;
  }();
  return has;
}
#endif

inline std::size_t NextTextEnd(const char* p, std::size_t from, std::size_t to, TextEnd end) {
#if defined(MOVRI_FILE_PART_X86)
  if (HasAvx512()) return NextTextEndAvx512(p, from, to, end);
#endif
#if defined(MOVRI_BYTE_MASK_SSE2)
  return NextTextEndSse2(p, from, to, end);
#else
  return NextTextEndPlain(p, from, to, end);
#endif
}

// Finds, among the lines whose CR lies in the `count` bytes of the chunk
// at offset `at` in front of its first 0x1A, the first that is each of a
// few texts, with no line split: only where a CR has a text's last byte
// in front of it and two more of its bytes where they would be are the
// bytes compared and the line's start checked. Calls on_text(k, offset) for
// texts[k] found, once at most for each. Each text is 1 to `front` bytes
// long (or the chunk is the file's first) and holds no CR. `bytes` as for
// TakeChunkLines; returns how the chunk ended, as that does.
template <typename OnText>
PartEnd FindChunkTexts(const char* bytes, std::size_t front, std::size_t count, std::int64_t at,
                       std::span<const std::string_view> texts, OnText&& on_text) {
  const char* const b = bytes + front;
  // The first 0x1A is found on the way: `clear` bytes have none, and the
  // texts are looked for in front of it only.
  std::size_t mark = count, clear = 0;
  auto clear_up_to = [&](std::size_t to) {
    if (mark < count || to <= clear) return;
    const void* found = std::memchr(b + clear, common::kEndOfFileMark, to - clear);
    if (found != nullptr) mark = static_cast<std::size_t>(static_cast<const char*>(found) - b);
    clear = to;
  };
  for (std::size_t k = 0; k < texts.size(); ++k) {
    const std::string_view text = texts[k];
    const std::size_t n = text.size();
    // A line end closer to the chunk's start than the text's length ends
    // no copy of it when the bytes in front do not reach that far.
    std::size_t e = n > front ? n - front : 0;
    clear_up_to(std::min(e, count));
    const TextEnd sought{text[n - 1], n - n / 2, text[n / 2], n - n / 4, text[n / 4]};
    for (; (e = NextTextEnd(b, e, mark, sought)) < mark; ++e) {
      if (b[e] == common::kEndOfFileMark) {
        mark = e;
        break;
      }
      const char* s = b + e - n;
      if (!common::SameBytes(s, text.data(), n)) continue;
      const std::int64_t start = at + (s - b);
      // A line starts at the file's start, behind a CR (an LF there
      // belongs to that line end), or behind the LF of a CR LF.
      if (start == 0 || (common::EndsLine(s[-1]) && !common::JoinsLineEnd(s[0])) ||
          (start > 1 && common::JoinsLineEnd(s[-1]) && common::EndsLine(s[-2]))) {
        on_text(k, start);
        break;
      }
    }
    clear = std::max(clear, e);
  }
  clear_up_to(count);
  PartEnd end;
  const void* cr = mark > 0 ? ::memrchr(b, common::kLineEnd, mark) : nullptr;
  if (cr != nullptr) end.last_return = at + (static_cast<const char*>(cr) - b);
  if (mark < count) {
    end.how = PartEnd::How::kMark;
    end.stop = at + static_cast<std::int64_t>(mark);
  }
  return end;
}

}  // namespace scanner

#endif  // SCANNER_FILE_PART_H_
