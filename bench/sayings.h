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

// The tag lines of a message base: `sayings` distinct sayings, each in one
// form and about one in ten in a second form as well, in a fixed order
// (popular ones first). About one in twenty is longer than 80 bytes.
std::vector<std::string> MakeTagPool(std::uint64_t seed, int sayings);

// A tag line whose stored form is none of those in `used`, which it joins.
std::string MakeNewTagLine(Random& random, std::unordered_set<std::uint64_t>& used);

// What the collection holds for a line: the first 80 bytes, which alone
// are compared and stored.
inline std::string_view StoredForm(std::string_view line) { return line.substr(0, 80); }

}  // namespace bench

#endif  // BENCH_SAYINGS_H_
