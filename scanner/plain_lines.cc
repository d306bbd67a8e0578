// plain_lines.cc: line starts and tag-like starts found 64 bytes at a time.
//
// For a block of 64 bytes three masks are made: CR, LF and '.'. A line
// starts after a CR, or after CR LF. A start is tag-like when "..." begins
// there or one byte later. Blocks without a tag-like start and without the
// limit are passed over whole, so the work per line is gone. The masks are
// made with AVX2 where the processor has it, else with SSE2.
#include "scanner/plain_lines.h"

#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace scanner {
namespace {

struct Masks {
  std::uint64_t cr = 0, lf = 0, dot = 0;
};

#if defined(__x86_64__)

#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2 {

inline Masks BlockMasks(const char* p) {
  const __m256i cr = _mm256_set1_epi8('\r'), lf = _mm256_set1_epi8('\n'),
                dot = _mm256_set1_epi8('.');
  __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  auto bits = [&](__m256i what) {
    std::uint64_t l = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, what)));
    std::uint64_t h =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, what)));
    return l | (h << 32);
  };
  return {bits(cr), bits(lf), bits(dot)};
}

#include "scanner/plain_lines_pass.inc"

}  // namespace avx2
#pragma GCC pop_options

namespace sse2 {

inline Masks BlockMasks(const char* p) {
  const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'), dot = _mm_set1_epi8('.');
  Masks m;
  for (int k = 0; k < 4; ++k) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    auto bits = [&](__m128i what) {
      return static_cast<std::uint64_t>(
                 static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, what))))
             << (16 * k);
    };
    m.cr |= bits(cr);
    m.lf |= bits(lf);
    m.dot |= bits(dot);
  }
  return m;
}

#include "scanner/plain_lines_pass.inc"

}  // namespace sse2

#else

namespace portable {

inline Masks BlockMasks(const char* p) {
  Masks m;
  for (int k = 0; k < 64; ++k) {
    std::uint64_t bit = std::uint64_t{1} << k;
    if (p[k] == '\r') m.cr |= bit;
    if (p[k] == '\n') m.lf |= bit;
    if (p[k] == '.') m.dot |= bit;
  }
  return m;
}

#include "scanner/plain_lines_pass.inc"

}  // namespace portable

#endif

}  // namespace

PlainRun PassPlainLines(std::string_view view, std::size_t limit) {
#if defined(__x86_64__)
  static const bool has_avx2 = __builtin_cpu_supports("avx2");
  return has_avx2 ? avx2::Pass(view, limit) : sse2::Pass(view, limit);
#else
  return portable::Pass(view, limit);
#endif
}

}  // namespace scanner
