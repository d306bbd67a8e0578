// random.h: a seeded random source whose sequence is the same on every
// platform and standard library, so that a seed names one data set.
#ifndef BENCH_RANDOM_H_
#define BENCH_RANDOM_H_

#include <cstdint>
#include <span>
#include <string_view>

namespace bench {

// splitmix64. The standard distributions are left alone on purpose: their
// output differs between library implementations.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}

  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  // A number from 0 to n - 1. REQUIRES: n > 0.
  std::uint32_t Below(std::uint32_t n) {
    return static_cast<std::uint32_t>(((Next() >> 32) * n) >> 32);
  }

  // A number from low to high, both included.
  int Between(int low, int high) {
    return low + static_cast<int>(Below(static_cast<std::uint32_t>(high - low + 1)));
  }

  // True in about `percent` out of 100 calls.
  bool Percent(int percent) { return static_cast<int>(Below(100)) < percent; }

  std::string_view Pick(std::span<const std::string_view> words) {
    return words[Below(static_cast<std::uint32_t>(words.size()))];
  }

 private:
  std::uint64_t state_;
};

// FNV-1a: a hash that does not change with the standard library.
inline std::uint64_t StableHash(std::string_view bytes) {
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001B3ull;
  }
  return h;
}

}  // namespace bench

#endif  // BENCH_RANDOM_H_
