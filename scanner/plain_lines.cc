// plain_lines.cc: tag lines and end-of-file marks found 64 bytes at a time.
//
// For a block of 64 bytes two masks are made: '.' and 0x1A. Blocks with
// neither "..." nor a mark are passed over whole, without looking for line
// starts at all; only where "..." begins is it asked whether a line starts
// there or one byte before. Skipping plain lines this way instead of one
// pass per line takes the 1 GiB dense benchmark base from 1.2 s to 0.5 s.
// The masks are made with AVX2 where the processor has it, else with SSE2,
// else a word at a time; a caller may pick any of them (UseBlockCode).
// scan_test.cc's SkippingPlainLinesChangesNothing and
// TagLinesAndMarksAtEveryOffset prove each of them exact.
#include "scanner/plain_lines.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && !defined(MOVRI_PORTABLE_SIMD)
#define MOVRI_PLAIN_LINES_X86 1
#include <immintrin.h>
#endif

#include "common/byte_mask.h"
#include "common/dos_line_rule.h"
#include "scanner/tag_rule.h"

namespace scanner {
namespace {

// The bytes the blocks are looked through for, from the rules they serve.
// The masks of dots are made for three equal bytes, and the tag line's
// text is measured within two blocks.
static_assert(kTagDots.size() == 3 && kTagDots[0] == kTagDots[1] && kTagDots[1] == kTagDots[2],
              "the block masks look for three equal bytes");
static_assert(kTagTextBytes <= 128, "a tag line's text is measured within two blocks");
constexpr char kDot = kTagDots[0];
constexpr short kDotPair = static_cast<short>(kDot * 0x0101);
constexpr char kEnd = common::kLineEnd;
constexpr char kMark = common::kEndOfFileMark;

// Bit i of dots: "..." begins at byte i; of marks: byte i is 0x1A.
struct Masks {
  std::uint64_t dots = 0, marks = 0;
};

#if defined(MOVRI_PLAIN_LINES_X86)

#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2 {

inline std::uint64_t Bits(__m256i low, __m256i high) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(low)) |
         static_cast<std::uint64_t>(
             static_cast<std::uint32_t>(_mm256_movemask_epi8(high)))
             << 32;
}

inline __m256i Load(const char* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// True when the block holds neither 0x1A nor the start of "...". Every
// "..." holds ".." at an even offset, so one compare of 16-bit lanes finds
// the few blocks worth a closer look; only "..." from offset 63 on has its
// even ".." in the next block. This cuts the skip's time by a sixth (84 to
// 70 ms on the 1 GiB dense base).
inline bool Quiet(const char* p) {
  if (p[63] == kDot && p[64] == kDot) return false;
  const __m256i dots = _mm256_set1_epi16(kDotPair),
                mark = _mm256_set1_epi8(kMark);
  __m256i low = Load(p), high = Load(p + 32);
  __m256i any = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi16(low, dots),
                                                _mm256_cmpeq_epi16(high, dots)),
                                _mm256_or_si256(_mm256_cmpeq_epi8(low, mark),
                                                _mm256_cmpeq_epi8(high, mark)));
  return _mm256_testz_si256(any, any);
}

inline Masks BlockMasks(const char* p) {
  const __m256i dot = _mm256_set1_epi8(kDot), mark = _mm256_set1_epi8(kMark);
  __m256i dots[2], marks[2];
  for (int h = 0; h < 2; ++h) {
    const char* q = p + 32 * h;
    __m256i first = Load(q);
    dots[h] =
        _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi8(first, dot),
                                          _mm256_cmpeq_epi8(Load(q + 1), dot)),
                         _mm256_cmpeq_epi8(Load(q + 2), dot));
    marks[h] = _mm256_cmpeq_epi8(first, mark);
  }
  return {Bits(dots[0], dots[1]), Bits(marks[0], marks[1])};
}

inline std::uint64_t LineStopBits(const char* p) {
  const __m256i cr = _mm256_set1_epi8(kEnd), mark = _mm256_set1_epi8(kMark);
  __m256i low = Load(p), high = Load(p + 32);
  return Bits(
      _mm256_or_si256(_mm256_cmpeq_epi8(low, cr), _mm256_cmpeq_epi8(low, mark)),
      _mm256_or_si256(_mm256_cmpeq_epi8(high, cr),
                      _mm256_cmpeq_epi8(high, mark)));
}

#include "scanner/skip_plain_lines.inc"

}  // namespace avx2
#pragma GCC pop_options

namespace sse2 {

inline __m128i Load(const char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline std::uint64_t Bits(__m128i v, int k) {
  return static_cast<std::uint64_t>(
             static_cast<std::uint32_t>(_mm_movemask_epi8(v)))
         << (16 * k);
}

inline bool Quiet(const char* p) {
  if (p[63] == kDot && p[64] == kDot) return false;
  const __m128i dots = _mm_set1_epi16(kDotPair), mark = _mm_set1_epi8(kMark);
  __m128i any = _mm_setzero_si128();
  for (int k = 0; k < 4; ++k) {
    __m128i v = Load(p + 16 * k);
    any = _mm_or_si128(
        any, _mm_or_si128(_mm_cmpeq_epi16(v, dots), _mm_cmpeq_epi8(v, mark)));
  }
  return _mm_movemask_epi8(any) == 0;
}

inline Masks BlockMasks(const char* p) {
  const __m128i dot = _mm_set1_epi8(kDot), mark = _mm_set1_epi8(kMark);
  Masks m;
  for (int k = 0; k < 4; ++k) {
    const char* q = p + 16 * k;
    __m128i first = Load(q);
    m.dots |=
        Bits(_mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(first, dot),
                                         _mm_cmpeq_epi8(Load(q + 1), dot)),
                           _mm_cmpeq_epi8(Load(q + 2), dot)),
             k);
    m.marks |= Bits(_mm_cmpeq_epi8(first, mark), k);
  }
  return m;
}

inline std::uint64_t LineStopBits(const char* p) {
  return common::MaskOfBytes(p, kEnd, kMark);
}

#include "scanner/skip_plain_lines.inc"

}  // namespace sse2

#endif

// Any processor: a block is looked through a word of 8 bytes at a time for
// a mark or a pair of dots at an even offset (every "..." holds one, as
// with the vector code's 16-bit lanes); only a block that has one gets a
// close look.
namespace portable {

constexpr std::uint64_t kBytes = 0x0101010101010101;
constexpr std::uint64_t kPairs = 0x0001000100010001;

// The top bit of each byte (of each 16-bit lane) of `v` that is zero, and
// perhaps of some above one that is: nonzero exactly when one is zero.
constexpr std::uint64_t ZeroBytes(std::uint64_t v) { return (v - kBytes) & ~v & (kBytes << 7); }
constexpr std::uint64_t ZeroPairs(std::uint64_t v) { return (v - kPairs) & ~v & (kPairs << 15); }

inline std::uint64_t Word(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

inline bool Quiet(const char* p) {
  if (p[63] == kDot && p[64] == kDot) return false;
  constexpr std::uint64_t kMarks = kBytes * static_cast<unsigned char>(kMark);
  constexpr std::uint64_t kDots = kPairs * static_cast<std::uint16_t>(kDotPair);
  std::uint64_t any = 0;
  for (int k = 0; k < 8; ++k) {
    const std::uint64_t w = Word(p + 8 * k);
    any |= ZeroBytes(w ^ kMarks) | ZeroPairs(w ^ kDots);
  }
  return any == 0;
}

// The low bit of each byte of `w` that equals c, exactly.
inline std::uint64_t EqualBytes(std::uint64_t w, char c) {
  constexpr std::uint64_t kLow7 = kBytes * 0x7F;
  const std::uint64_t v = w ^ (kBytes * static_cast<unsigned char>(c));
  return (~(((v & kLow7) + kLow7) | v | kLow7)) >> 7;
}

// The low bits of the 8 bytes as the 8 low bits, byte k as bit k.
inline std::uint64_t Gathered(std::uint64_t lows) { return (lows * 0x0102040810204080) >> 56; }

inline Masks BlockMasks(const char* p) {
  Masks m;
  if constexpr (std::endian::native == std::endian::little) {
    for (int k = 0; k < 8; ++k) {
      const char* q = p + 8 * k;
      const std::uint64_t first = Word(q);
      const std::uint64_t dots =
          EqualBytes(first, kDot) & EqualBytes(Word(q + 1), kDot) & EqualBytes(Word(q + 2), kDot);
      m.dots |= Gathered(dots) << (8 * k);
      m.marks |= Gathered(EqualBytes(first, kMark)) << (8 * k);
    }
  } else {
    for (int k = 0; k < 64; ++k) {
      std::uint64_t bit = std::uint64_t{1} << k;
      if (p[k] == kDot && p[k + 1] == kDot && p[k + 2] == kDot) m.dots |= bit;
      if (p[k] == kMark) m.marks |= bit;
    }
  }
  return m;
}

inline std::uint64_t LineStopBits(const char* p) {
  return common::MaskOfBytes(p, kEnd, kMark);
}

#include "scanner/skip_plain_lines.inc"

}  // namespace portable

// A code's two functions. The skip and the text length are asked for once
// or twice for each tag line: looking the code up each time (a switch, a
// guard of the choice) was 6% of the scan's instructions on the 1 GiB
// dense benchmark base, two pointers picked once cost next to none.
struct Code {
  BlockCode code;
  LineStop (*skip)(const char*, std::size_t, std::size_t, std::size_t);
  std::size_t (*text_length)(const char*, bool*);
};

Code CodeFor(BlockCode code) {
  switch (code) {
#if defined(MOVRI_PLAIN_LINES_X86)
    case BlockCode::kAvx2:
      return {code, avx2::Skip, avx2::TextLength};
    case BlockCode::kSse2:
      return {code, sse2::Skip, sse2::TextLength};
#endif
    default:
      return {BlockCode::kPortable, portable::Skip, portable::TextLength};
  }
}

// The code in use: the best the processor has, unless a caller chose.
Code in_use = CodeFor(UsableBlockCodes().back());

}  // namespace

std::vector<BlockCode> UsableBlockCodes() {
  std::vector<BlockCode> codes = {BlockCode::kPortable};
#if defined(MOVRI_PLAIN_LINES_X86)
  // Asked before main() too, when the choice above is made.
  __builtin_cpu_init();
  codes.push_back(BlockCode::kSse2);
  if (__builtin_cpu_supports("avx2")) codes.push_back(BlockCode::kAvx2);
#endif
  return codes;
}

void UseBlockCode(BlockCode code) { in_use = CodeFor(code); }

BlockCode BlockCodeInUse() { return in_use.code; }

LineStop SkipPlainLines(const char* bytes, std::size_t floor, std::size_t from,
                        std::size_t end) {
  return in_use.skip(bytes, floor, from, end);
}

std::size_t TagTextLength(const char* line, bool* mark) {
  return in_use.text_length(line, mark);
}

}  // namespace scanner
