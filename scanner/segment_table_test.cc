// segment_table_test.cc: the table against a plain set of its entries, with
// hashes the test chooses: spread evenly, crowded into one segment, crowded
// at a segment's end so that its lines run past its home slots, sharing a
// few hash parts, or all one hash. Entries are added before the layout and
// after it, placed by a lookup's stop or found again by Put.
#include "scanner/segment_table.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <new>
#include <random>
#include <set>
#include <span>
#include <thread>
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

// A segment spread over more slots grows where it lies, and so does the
// copy it is spread from: fresh pages, which the system has to fault in and
// zero, only for what they grow by. Growing one segment to many entries
// then takes about the pages the table holds at the end, not those of
// every layout the segment went through (some three times its last).
TEST(SegmentTable, AGrowingSegmentTakesFreshPagesOnlyForWhatItGrowsBy) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory takes pages of its own";
#else
  constexpr std::uint64_t kSegment = std::uint64_t{0x5A} << 56;
  constexpr int kLines = 400000;
  std::mt19937_64 rng(3);
  std::vector<std::uint64_t> hashes(kLines);
  for (std::uint64_t& hash : hashes) hash = kSegment | (rng() & ((std::uint64_t{1} << 56) - 1));
  SegmentTable table;
  table.LayOut();
  auto faults = [] {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
  };
  const long before = faults();
  for (int k = 0; k < kLines; ++k)
    table.Add(hashes[k], entry::Make(entry::HashPart(hashes[k]), 5, std::uint64_t(k) + 1));
  const long taken = faults() - before;
  const long pages = static_cast<long>(table.Bytes() / 4096);
  // About as many, against 3 times the pages of the last layout for fresh
  // slots at every spread.
  EXPECT_LT(taken, pages * 3 / 2) << pages << " pages";
  for (int k = 0; k < kLines; k += 97) {
    IndexEntry* stop = nullptr;
    const IndexEntry e = entry::Make(entry::HashPart(hashes[k]), 5, std::uint64_t(k) + 1);
    ASSERT_NE(Lookup(table, hashes[k], e, &stop), nullptr) << k;
  }
#endif
}

// A segment that cannot be spread for want of memory is left as it was: the
// add fails with std::bad_alloc and every entry added before it is still
// found, whether the segment's slots were on the heap or mapped when memory
// ran out. Memory runs out for real, under an address space limit, in a
// child process.
TEST(SegmentTable, ASpreadWithNoMemoryLeavesTheSegmentAsItWas) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator does not fail by returning null";
#else
  constexpr std::uint64_t kSegment = std::uint64_t{0x5A} << 56;
  // Room to grow by: little, so that memory runs out while the slots are on
  // the heap (under 64 KiB), or enough that it runs out once they are
  // mapped, for the slots or their copy.
  for (const long room : {long{16} << 10, long{1} << 20}) {
    SCOPED_TRACE(room);
    std::mt19937_64 rng(5);
    std::vector<std::uint64_t> hashes(4000000);
    for (std::uint64_t& hash : hashes) hash = kSegment | (rng() & ((std::uint64_t{1} << 56) - 1));
    auto entry_of = [&](std::size_t k) {
      return entry::Make(entry::HashPart(hashes[k]), 5, std::uint64_t(k) + 1);
    };
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      SegmentTable table;
      table.LayOut();
      long pages = 0;
      std::ifstream("/proc/self/statm") >> pages;
      const rlim_t limit = static_cast<rlim_t>(pages * sysconf(_SC_PAGESIZE) + room);
      const rlimit as{limit, limit};
      if (setrlimit(RLIMIT_AS, &as) != 0) _exit(10);
      std::size_t added = 0;
      try {
        for (; added < hashes.size(); ++added) table.Add(hashes[added], entry_of(added));
        _exit(11);  // memory never ran out
      } catch (const std::bad_alloc&) {
      }
      for (std::size_t k = 0; k <= added; ++k) {
        IndexEntry* stop = nullptr;
        if ((Lookup(table, hashes[k], entry_of(k), &stop) != nullptr) != (k < added)) _exit(12);
      }
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
#endif
}

// Entries filed elsewhere, in runs of each segment as the parts of a
// collection read at once file them, and some added to the table itself,
// are laid out together: every entry found and none else, whether the runs
// are small (sorted) or big (counted), one of them empty or all in one run;
// each segment's runs are let go once, when it is laid out.
TEST(SegmentTable, EntriesLaidOutFromRunsHeldElsewhereAreFoundAsASet) {
  struct RunsCase {
    const char* name;
    int lines;
    int runs;  // the entries of a segment are dealt among them, run 0 left empty when 3
    bool crowded;  // all in one segment, sharing eight hash parts
  };
  const RunsCase cases[] = {{"few, one run", 3000, 1, false},
                            {"few, three runs", 3000, 3, false},
                            {"many, four runs", 400000, 4, false},
                            {"crowded, four runs", 6000, 4, true}};
  for (const RunsCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 rng(11);
    auto next_hash = [&] {
      if (!c.crowded) return rng();
      return std::uint64_t{0x5A} << 56 | (rng() % 8) << 40 |
             (rng() & ((std::uint64_t{1} << 34) - 1));
    };
    std::vector<std::pair<std::uint64_t, IndexEntry>> lines;
    std::vector<std::vector<std::vector<IndexEntry>>> filed(
        SegmentTable::kSegments, std::vector<std::vector<IndexEntry>>(c.runs));
    SegmentTable table;
    for (int k = 0; k < c.lines; ++k) {
      const std::uint64_t hash = next_hash();
      const IndexEntry e = entry::Make(entry::HashPart(hash), k % 81, std::uint64_t(k) + 1);
      lines.emplace_back(hash, e);
      if (k % 10 == 0) {
        table.Add(hash, e);
      } else {
        const int run = c.runs == 3 ? 1 + k % 2 : k % c.runs;
        filed[hash >> 56][run].push_back(e);
      }
    }
    std::vector<std::vector<std::span<const IndexEntry>>> runs(SegmentTable::kSegments);
    for (std::size_t s = 0; s < SegmentTable::kSegments; ++s) {
      for (const std::vector<IndexEntry>& run : filed[s]) runs[s].emplace_back(run);
    }
    std::vector<int> let_go(SegmentTable::kSegments);
    table.LayOutFrom([&](std::size_t s) { return SegmentTable::Runs(runs[s]); },
                     [&](std::size_t s) { ++let_go[s]; });
    EXPECT_EQ(let_go, std::vector<int>(SegmentTable::kSegments, 1));
    for (const auto& [hash, e] : lines) {
      IndexEntry* stop = nullptr;
      ASSERT_NE(Lookup(table, hash, e, &stop), nullptr) << e;
    }
    for (int k = 0; k < 20000; ++k) {
      const std::uint64_t hash = next_hash();
      IndexEntry* stop = nullptr;
      const IndexEntry absent = entry::Make(entry::HashPart(hash), 5, std::uint64_t(k) + (1u << 30));
      ASSERT_EQ(Lookup(table, hash, absent, &stop), nullptr);
    }
  }
}

// Threads that claim room in the segments at once, a block at a time, and
// fill it: the room claimed, given back as runs that lie in the segments'
// own slots beside runs held elsewhere (what a segment had no room for),
// lays out as a set of every entry, whether the room came from the heap or
// the system, and whether it sufficed or ran out.
TEST(SegmentTable, RoomClaimedAndFilledByThreadsAtOnceLaysOutAsASet) {
  struct ClaimCase {
    const char* name;
    std::size_t reserved;  // entries Reserve is asked for
  };
  constexpr int kThreads = 4, kEach = 40000;
  constexpr std::size_t kBlock = 16;
  const ClaimCase cases[] = {{"room from the heap", 4 * kEach},
                             {"room from the system", 256 * 16384},
                             {"too little room", kEach}};
  for (const ClaimCase& c : cases) {
    SCOPED_TRACE(c.name);
    SegmentTable table;
    table.Reserve(c.reserved);
    std::vector<std::pair<std::uint64_t, IndexEntry>> lines[kThreads];
    std::vector<std::vector<IndexEntry>> held[kThreads];
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        std::mt19937_64 rng(t);
        std::vector<std::vector<IndexEntry>> waiting(SegmentTable::kSegments);
        held[t].resize(SegmentTable::kSegments);
        for (int k = 0; k < kEach; ++k) {
          const std::uint64_t hash = rng();
          const IndexEntry e = entry::Make(entry::HashPart(hash), k % 81, std::uint64_t(t) << 20 | k);
          lines[t].emplace_back(hash, e);
          std::vector<IndexEntry>& w = waiting[hash >> 56];
          w.push_back(e);
          if (w.size() < kBlock) continue;
          // A whole block, or held by the thread when there is no room.
          IndexEntry* room = table.Claim(hash >> 56, kBlock);
          std::vector<IndexEntry>& to = held[t][hash >> 56];
          if (room != nullptr) std::copy(w.begin(), w.end(), room);
          if (room == nullptr) to.insert(to.end(), w.begin(), w.end());
          w.clear();
        }
        for (std::size_t s = 0; s < SegmentTable::kSegments; ++s)
          held[t][s].insert(held[t][s].end(), waiting[s].begin(), waiting[s].end());
      });
    }
    for (std::thread& thread : threads) thread.join();
    std::vector<std::vector<std::span<const IndexEntry>>> runs(SegmentTable::kSegments);
    for (std::size_t s = 0; s < SegmentTable::kSegments; ++s) {
      runs[s].emplace_back(table.Claimed(s));
      for (int t = 0; t < kThreads; ++t) runs[s].emplace_back(held[t][s]);
    }
    table.LayOutFrom([&](std::size_t s) { return SegmentTable::Runs(runs[s]); }, [](std::size_t) {});
    for (int t = 0; t < kThreads; ++t) {
      for (const auto& [hash, e] : lines[t]) {
        IndexEntry* stop = nullptr;
        ASSERT_NE(Lookup(table, hash, e, &stop), nullptr) << e;
      }
    }
    std::mt19937_64 rng(99);
    for (int k = 0; k < 20000; ++k) {
      const std::uint64_t hash = rng();
      IndexEntry* stop = nullptr;
      ASSERT_EQ(Lookup(table, hash, entry::Make(entry::HashPart(hash), 5, std::uint64_t{1} << 30 | k), &stop),
                nullptr);
    }
  }
}

}  // namespace
}  // namespace scanner
