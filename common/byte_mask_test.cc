// byte_mask_test.cc: the block masks, the byte finder and the short
// compare against byte loops, over every length and offset that a block
// boundary can cut. Built twice: with the vector instructions the build
// would use, and with the plain C++ branches (MOVRI_PORTABLE_SIMD).
#include "common/byte_mask.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace common {
namespace {

TEST(ByteMask, MarksEveryByteEqualToEitherOfTwo) {
  std::mt19937 rng(5);
  const char alphabet[] = {'\r', '\x1A', '\n', 'a', '\0', '\xFF', '.'};
  for (int round = 0; round < 2000; ++round) {
    char block[64];
    for (char& c : block) c = alphabet[rng() % sizeof alphabet];
    char a = alphabet[rng() % 3], b = alphabet[rng() % sizeof alphabet];
    std::uint64_t expected = 0;
    for (int k = 0; k < 64; ++k) {
      if (block[k] == a || block[k] == b) expected |= std::uint64_t{1} << k;
    }
    ASSERT_EQ(expected, MaskOfBytes(block, a, b)) << round;
  }
}

TEST(ByteMask, TheFinderGivesEveryByteInOrderAtEveryLength) {
  std::mt19937 rng(9);
  for (std::size_t n = 0; n < 200; ++n) {
    std::string bytes(n, 'x');
    for (char& c : bytes) c = rng() % 7 == 0 ? '\r' : 'x';
    ByteFinder finder(bytes.data(), n, '\r');
    std::size_t i = 0;
    for (;;) {
      std::size_t expected = bytes.find('\r', i);
      if (expected == std::string::npos) expected = n;
      ASSERT_EQ(expected, finder.Next(i)) << n << " from " << i;
      if (expected == n) break;
      i = expected + 1 + rng() % 2;  // sometimes one further on
      if (i > n) break;
    }
  }
}

TEST(ByteMask, SameBytesTellsEveryDifferenceAtEveryLength) {
  for (std::size_t n = 0; n <= 80; ++n) {
    std::string a(n, 'q');
    for (std::size_t k = 0; k < n; ++k) a[k] = static_cast<char>('A' + k % 26);
    std::string b = a;
    EXPECT_TRUE(SameBytes(a.data(), b.data(), n)) << n;
    for (std::size_t at = 0; at < n; ++at) {
      b[at] ^= 0x20;
      EXPECT_FALSE(SameBytes(a.data(), b.data(), n)) << n << " at " << at;
      b[at] ^= 0x20;
    }
  }
}

}  // namespace
}  // namespace common
