// byte_mask.h: finding line ends and end-of-file marks 64 bytes at a time.
// Most lines are short, so asking one block's bits beats a memchr call per
// line; the readers ask for the stops in order, so the bits of the last
// block are kept.
#ifndef COMMON_BYTE_MASK_H_
#define COMMON_BYTE_MASK_H_

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace common {

// Bit k is set when p[k] is `a` or `b`. REQUIRES: 64 readable bytes at p.
inline std::uint64_t MaskOfBytes(const char* p, char a, char b) {
  std::uint64_t bits = 0;
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b);
  for (int k = 0; k < 4; ++k) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(bytes, va), _mm_cmpeq_epi8(bytes, vb));
    bits |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(hit)))
            << (16 * k);
  }
#else
  for (int k = 0; k < 64; ++k) {
    if (p[k] == a || p[k] == b) bits |= std::uint64_t{1} << k;
  }
#endif
  return bits;
}

// The bits of the block asked for last; `Forget` when the bytes change.
struct BlockBits {
  std::size_t block = ~std::size_t{0};
  std::uint64_t bits = 0;
  void Forget() { block = ~std::size_t{0}; }
};

// Offset of the first marked byte at or after i among n bytes; n when there
// is none. `mask_of(block)` gives the marks of bytes 64*block to 64*block+63.
template <typename MaskOf>
inline std::size_t NextMarked(std::size_t i, std::size_t n, BlockBits& last,
                              MaskOf&& mask_of) {
  std::size_t block = i >> 6;
  if (block != last.block) {
    last.block = block;
    last.bits = mask_of(block);
  }
  std::uint64_t bits = last.bits & (~std::uint64_t{0} << (i & 63));
  while (bits == 0) {
    ++block;
    if ((block << 6) >= n) return n;
    last.block = block;
    bits = last.bits = mask_of(block);
  }
  std::size_t at = (block << 6) + static_cast<std::size_t>(__builtin_ctzll(bits));
  return at < n ? at : n;
}

}  // namespace common

#endif  // COMMON_BYTE_MASK_H_
