// line_hash.h: the 64-bit hash of a line of at most a few hundred bytes,
// as the index files it.
#ifndef SCANNER_LINE_HASH_H_
#define SCANNER_LINE_HASH_H_

#include <cstdint>
#include <cstring>
#include <string_view>

namespace scanner {

inline std::uint64_t MixBits(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

// Two words at a time in two lanes, so that the multiplies overlap, and one
// full mix at the end: reading 3M records takes 0.24 s of user time instead
// of 0.27 s with one lane.
inline std::uint64_t LineHash(std::string_view text) {
  std::uint64_t a = 0x9E3779B97F4A7C15ULL ^ text.size(),
                b = 0xC2B2AE3D27D4EB4FULL;
  std::size_t i = 0;
  for (; i + 16 < text.size(); i += 16) {
    std::uint64_t w0, w1;
    std::memcpy(&w0, text.data() + i, 8);
    std::memcpy(&w1, text.data() + i + 8, 8);
    a = (a ^ w0) * 0x9FB21C651E98DF25ULL;
    b = (b ^ w1) * 0xD6E8FEB86659FD93ULL;
    a ^= a >> 29;
    b ^= b >> 31;
  }
  // The last bytes in loads of fixed sizes, overlapping where they must.
  const char* p = text.data();
  std::size_t n = text.size();
  std::uint64_t w0 = 0, w1 = 0;
  if (n >= 16) {
    std::memcpy(&w0, p + n - 16, 8);
    std::memcpy(&w1, p + n - 8, 8);
  } else if (n >= 8) {
    std::memcpy(&w0, p, 8);
    std::memcpy(&w1, p + n - 8, 8);
  } else if (n >= 4) {
    std::uint32_t x, y;
    std::memcpy(&x, p, 4);
    std::memcpy(&y, p + n - 4, 4);
    w0 = x;
    w1 = y;
  } else if (n > 0) {
    w0 = static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[n / 2]) << 8 |
         static_cast<std::uint64_t>(static_cast<unsigned char>(p[n - 1])) << 16;
  }
  a = (a ^ w0) * 0x9FB21C651E98DF25ULL;
  b = (b ^ w1) * 0xD6E8FEB86659FD93ULL;
  return MixBits(a ^ (b >> 1) ^ (b << 63));
}

}  // namespace scanner

#endif  // SCANNER_LINE_HASH_H_
