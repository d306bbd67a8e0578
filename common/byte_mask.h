// byte_mask.h: finding line ends and end-of-file marks 64 bytes at a time.
// Most lines are short, so asking one block's bits beats a memchr call per
// line; the readers ask for the stops in order, so the bits of the last
// block are kept.
#ifndef COMMON_BYTE_MASK_H_
#define COMMON_BYTE_MASK_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

// MOVRI_PORTABLE_SIMD builds the plain C++ branches even where SSE2 is at
// hand, so that a test build runs the code a processor without it runs.
#if defined(__SSE2__) && !defined(MOVRI_PORTABLE_SIMD)
#define MOVRI_BYTE_MASK_SSE2 1
#include <emmintrin.h>
#endif

namespace common {

// Bit k is set when p[k] is `a` or `b`. REQUIRES: 64 readable bytes at p.
inline std::uint64_t MaskOfBytes(const char* p, char a, char b) {
  std::uint64_t bits = 0;
#if defined(MOVRI_BYTE_MASK_SSE2)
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

// The first byte equal to `a` in n bytes at p at or after each offset
// asked for, asked in order; n when there is none. The bytes need not be
// padded: the last block is looked at byte by byte.
class ByteFinder {
 public:
  ByteFinder(const char* p, std::size_t n, char a) : p_(p), n_(n), a_(a) {}

  std::size_t Next(std::size_t i) {
    return NextMarked(i, n_, last_, [this](std::size_t block) {
      const char* q = p_ + (block << 6);
      std::size_t left = n_ - (block << 6);
      if (left >= 64) return MaskOfBytes(q, a_, a_);
      std::uint64_t bits = 0;
      for (std::size_t k = 0; k < left; ++k) {
        if (q[k] == a_) bits |= std::uint64_t{1} << k;
      }
      return bits;
    });
  }

 private:
  const char* p_;
  std::size_t n_;
  char a_;
  BlockBits last_;
};

// Equality of two texts of n bytes, read within their n bytes only: the
// lines compared are short, and a call to memcmp costs more than comparing
// them in place.
inline bool SameBytes(const char* a, const char* b, std::size_t n) {
  auto word = [](const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  };
  if (n >= 16) {
#if defined(MOVRI_BYTE_MASK_SSE2)
    auto differs = [](const char* x, const char* y) {
      __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x));
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
      return _mm_movemask_epi8(_mm_cmpeq_epi8(u, v)) != 0xFFFF;
    };
#else
    auto differs = [&](const char* x, const char* y) {
      return ((word(x) ^ word(y)) | (word(x + 8) ^ word(y + 8))) != 0;
    };
#endif
    for (std::size_t i = 0; i + 16 < n; i += 16) {
      if (differs(a + i, b + i)) return false;
    }
    return !differs(a + n - 16, b + n - 16);
  }
  if (n >= 8) {
    return ((word(a) ^ word(b)) | (word(a + n - 8) ^ word(b + n - 8))) == 0;
  }
  return n == 0 || std::memcmp(a, b, n) == 0;
}

}  // namespace common

#endif  // COMMON_BYTE_MASK_H_
