// sayings.h: made-up sayings, and the pool of tag lines a generated message
// base draws from. Both generators build the same pool from the same seed,
// so a collection can share a chosen part of it with a message base.
#ifndef BENCH_SAYINGS_H_
#define BENCH_SAYINGS_H_

#include <cstdint>
#include <string>
#include <unordered_set>
#include <string_view>
#include <vector>

#include "bench/random.h"

namespace bench {

// Only the first 80 bytes of a line are compared and stored.
inline constexpr std::size_t kStoredBytes = 80;

// One saying from one of a few dozen English and Spanish patterns, without
// the dots in front.
std::string MakeSaying(Random& random);

// Puts the dots in front of a saying in one of the ways people wrote them:
// mostly "... ", sometimes " ... ", "...", " ..." or with dots behind too.
std::string MakeTagLine(Random& random, std::string_view saying);

// The tag lines of a message base: `sayings` distinct sayings, each in one
// form and about one in ten in a second form as well, in a fixed order
// (popular ones first). About one in twenty is longer than 80 bytes.
std::vector<std::string> MakeTagPool(std::uint64_t seed, int sayings);

// A tag line whose stored form is none of those in `used`, which it joins.
std::string MakeNewTagLine(Random& random, std::unordered_set<std::uint64_t>& used);

// What the collection holds for a line: its first 80 bytes.
inline std::string_view StoredForm(std::string_view line) {
  return line.substr(0, line.size() < kStoredBytes ? line.size() : kStoredBytes);
}

}  // namespace bench

#endif  // BENCH_SAYINGS_H_
