// segment_table_test.cc: the table against a plain set of its entries, with
// hashes the test chooses: spread evenly, crowded into one segment, crowded
// at a segment's end so that its lines run past its home slots, sharing a
// few hash parts, or all one hash. Entries are added before the layout and
// after it, placed by a lookup's stop or found again by Put.
#include "scanner/segment_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace scanner {
namespace {

// A lookup as the index makes it: from the home slot up to the slot that
// stops it. The entry's slot, or nullptr with `*stop` where it stopped.
IndexEntry* Lookup(SegmentTable& table, std::uint64_t hash, IndexEntry wanted,
                   IndexEntry** stop) {
  const std::uint64_t part = entry::HashPart(hash);
  for (IndexEntry* e = table.Home(hash);; ++e) {
    if (SegmentTable::Stops(*e, part)) {
      *stop = e;
      return nullptr;
    }
    if (*e == wanted) return e;
  }
}

struct Case {
  const char* name;
  int lines;
  // The hash of the k-th line.
  std::function<std::uint64_t(std::mt19937_64&)> hash;
};

TEST(SegmentTable, EveryEntryIsFoundAndNoneElseThroughEveryGrowth) {
  constexpr std::uint64_t kSegment = std::uint64_t{0x5A} << 56;
  constexpr std::uint64_t kPartRange = std::uint64_t{1} << 56;
  const Case cases[] = {
      {"even", 60000, [](std::mt19937_64& rng) { return rng(); }},
      {"one segment", 20000,
       [](std::mt19937_64& rng) { return kSegment | (rng() & (kPartRange - 1)); }},
      // Homes in the segment's last sixteenth: the entries run past them.
      {"segment end", 4000,
       [](std::mt19937_64& rng) {
         return kSegment | (kPartRange - 1 - (rng() & (kPartRange / 16 - 1)));
       }},
      {"eight parts", 3000,
       [](std::mt19937_64& rng) {
         return kSegment | (rng() % 8) << 40 | (rng() & ((std::uint64_t{1} << 34) - 1));
       }},
      {"last part", 6000,
       [](std::mt19937_64& rng) {
         return kSegment | (kPartRange - 1 - (rng() & ((std::uint64_t{1} << 34) - 1)));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 rng(7);
    std::vector<std::pair<std::uint64_t, IndexEntry>> lines;
    for (int k = 0; k < c.lines; ++k) {
      const std::uint64_t hash = c.hash(rng);
      // A distinct offset for each line, so that each entry is its own.
      lines.emplace_back(hash, entry::Make(entry::HashPart(hash), k % 81, std::uint64_t(k) + 1));
    }
    SegmentTable table;
    table.Reserve(16);
    const int before = c.lines / 4;  // added while the file is read
    for (int k = 0; k < before; ++k) table.Add(lines[k].first, lines[k].second);
    table.LayOut();
    auto check = [&](int added) {
      for (int k = 0; k < c.lines; ++k) {
        IndexEntry* stop = nullptr;
        const bool found = Lookup(table, lines[k].first, lines[k].second, &stop) != nullptr;
        ASSERT_EQ(k < added, found) << "line " << k << " of " << added;
      }
    };
    check(before);
    for (int k = before; k < c.lines; ++k) {
      IndexEntry* stop = nullptr;
      ASSERT_EQ(Lookup(table, lines[k].first, lines[k].second, &stop), nullptr) << k;
      // Half placed where the lookup stopped, half found again.
      table.Add(lines[k].first, lines[k].second, k % 2 == 0 ? stop : nullptr);
      ASSERT_NE(Lookup(table, lines[k].first, lines[k].second, &stop), nullptr) << k;
      if (k % 997 == 0) check(k + 1);
    }
    check(c.lines);
    // Memory follows the lines, however they crowd: a few words each, and
    // the first slots of every segment.
    EXPECT_LT(table.Bytes(), std::size_t(c.lines) * 8 * 6 + SegmentTable::kSegments * 256)
        << table.Bytes();
  }
}

}  // namespace
}  // namespace scanner
