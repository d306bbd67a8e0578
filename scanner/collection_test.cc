// collection_test.cc: merging into the collection file, and appending to
// it. Rereading, the plain merge, is the oracle: the indexed merge must give
// the same counts after every single merge and leave the same bytes at every
// batch's end.
#include "scanner/collection.h"
#include "scanner/collection_file.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_files.h"

#include "common/console.h"
#include "common/ended_records.h"
#include "common/failure.h"
#include "common/text_file.h"
#include "scanner/line_hash.h"
#include "scanner/record_queue.h"

namespace scanner {
namespace {

namespace fs = std::filesystem;

using test_support::TempDir;
using test_support::WriteFile;
using test_support::ReadFile;

// Options for a collection named PESQUIN.TXT in `dir`, merged by the index
// or by rereading.
Collection::Options OptionsIn(const TempDir& dir, bool reread) {
  Collection::Options options;
  options.name = dir.File("PESQUIN.TXT");
  options.merge_by_rereading = reread;
  // Each batch's records written as it ends, the file looked at before
  // each batch.
  options.held_bytes = 0;
  options.look_every = 1;
  return options;
}

const std::string kHeading =
    "\r\n" + std::string(23, ' ') + "Varnobelquist v2.0 by Oskavrindel\r\n" + std::string(23, ' ') +
    std::string(33, '\xCD') + "\r\n";

TEST(Collection, FirstMergeCreatesTheFileWithItsHeading) {
  for (bool reread : {false, true}) {
    TempDir dir;
    Collection::Options options = OptionsIn(dir, reread);
    Collection collection(options);
    std::int64_t appended = 0;
    collection.MergeLine("\r\n24/12/2026 - 10:00:00 - Scaned File: FOO.JDT\r\n", &appended);
    collection.MergeLine("...uno", &appended);
    collection.MergeLine("...uno", &appended);
    collection.MergeLine("... uno", &appended);
    collection.EndOfBatch();
    EXPECT_EQ(3, appended);
    EXPECT_EQ(kHeading + "\r\n24/12/2026 - 10:00:00 - Scaned File: FOO.JDT\r\n\r\n" +
                  "...uno\r\n... uno\r\n",
              ReadFile(options.name));
  }
}

TEST(Collection, EdgesOfWhatARereadSees) {
  struct Case {
    const char* what;
    std::string before;
    std::vector<std::string> merges;
    std::string after;
  };
  const std::string far_mark = "\x1A" + std::string(130, '-') + "\r\n";
  const Case cases[] = {
      {"trailing mark is replaced", "...a\r\n\x1A", {"...a", "...b"}, "...a\r\n...b\r\n"},
      {"last line without line end joins the record", "...a", {"...a", "...b", "...a"},
       "...a...b\r\n...a\r\n"},
      {"lines behind a far mark are never seen", far_mark + "...a\r\n", {"...a", "...a"},
       far_mark + "...a\r\n...a\r\n...a\r\n"},
      {"a line longer than 80 never matches", std::string("...") + std::string(80, 'z') + "\r\n",
       {std::string("...") + std::string(77, 'z')},
       std::string("...") + std::string(80, 'z') + "\r\n..." + std::string(77, 'z') + "\r\n"},
      {"a lone CR at the end swallows a leading LF", "x\r", {"\n...a", "...a"},
       "x\r\n...a\r\n"},
      {"a file cut to nothing gets no heading before a record holding a mark",
       "\x1A...old\r\n", {"x\x1Ay", "...a"}, "x...a\r\n"},
  };
  for (const Case& c : cases) {
    for (bool reread : {false, true}) {
      TempDir dir;
      Collection::Options options = OptionsIn(dir, reread);
      WriteFile(options.name, c.before);
      Collection collection(options);
      std::int64_t appended = 0;
      for (const std::string& line : c.merges) collection.MergeLine(line, &appended);
      collection.EndOfBatch();
      EXPECT_EQ(c.after, ReadFile(options.name)) << c.what << (reread ? " (rereading)" : "");
    }
  }
}

// A file emptied by someone else after the run locked it and before its
// first read is headed, and the records that follow are found as any
// others: the same line twice in a batch, or again in a later one, is
// stored once.
TEST(Collection, AFileEmptiedBeforeTheFirstReadIsHeadedAndItsRecordsFound) {
  for (bool reread : {false, true}) {
    TempDir dir;
    Collection::Options options = OptionsIn(dir, reread);
    WriteFile(options.name, "...old\r\n");
    Collection collection(options);
    collection.CheckForOutsideChange();
    WriteFile(options.name, "");
    std::int64_t appended = 0;
    for (const char* line : {"...a", "...a", "...old", "...b"}) collection.MergeLine(line, &appended);
    collection.EndOfBatch();
    collection.CheckForOutsideChange();
    for (const char* line : {"...b", "...a", "...c"}) collection.MergeLine(line, &appended);
    collection.EndOfRun();
    EXPECT_EQ(4, appended) << (reread ? "rereading" : "indexed");
    EXPECT_EQ(kHeading + "...a\r\n...old\r\n...b\r\n...c\r\n", ReadFile(options.name))
        << (reread ? "rereading" : "indexed");
  }
}

// The queue over many records, across writes: it holds the records queued
// since the last write, one behind the other, each where it ends, and each
// write moves on where the next goes.
TEST(RecordQueue, HoldsExactlyTheRecordsQueuedSinceTheLastWrite) {
  RecordQueue queue;
  queue.Start(0, true);
  // Texts of 14 to 80 bytes, so that the copy's every way is taken.
  auto text = [](int round, int k) {
    char t[32];
    std::snprintf(t, sizeof t, "... r%d n%06d", round, k);
    return std::string(t) + std::string(k % 67, 'x');
  };
  const int sizes[] = {3, 5000, 1, 20000, 700};
  for (int round = 0; round < 5; ++round) {
    std::string expected;
    for (int k = 0; k < sizes[round]; ++k) {
      const std::string t = text(round, k);
      const std::int64_t at = queue.at() + static_cast<std::int64_t>(expected.size());
      bool plain = false;
      EXPECT_EQ(at, queue.Add(t, &plain));
      EXPECT_TRUE(plain) << t;
      expected += t + "\r\n";
    }
    EXPECT_EQ(expected, queue.bytes()) << "round " << round;
    ASSERT_EQ(static_cast<std::size_t>(sizes[round]), queue.ends().size());
    EXPECT_EQ(expected.size(), queue.ends().back());
    const std::int64_t at = queue.at() + static_cast<std::int64_t>(queue.bytes().size());
    queue.Written();
    EXPECT_EQ(at, queue.at());
    EXPECT_TRUE(queue.empty());
  }
  // A CR or a 0x1A anywhere in a text of any length is told, and copied.
  for (char special : {'\r', '\x1A'}) {
    for (std::size_t length = 1; length <= 48; ++length) {
      for (std::size_t k = 0; k < length; ++k) {
        std::string t(length, 'q');
        t[k] = special;
        bool plain = true;
        queue.Add(t, &plain);
        EXPECT_FALSE(plain) << testing::PrintToString(t);
        EXPECT_EQ(t + "\r\n", queue.Last());
      }
    }
  }
}

TEST(Collection, ReadOnlyCollectionFailsOnTheFirstMergeAsRereadingDoes) {
  for (bool reread : {false, true}) {
    TempDir dir;
    Collection::Options options = OptionsIn(dir, reread);
    // A directory cannot be appended to, even by root.
    fs::create_directory(options.name);
    Collection collection(options);
    std::int64_t appended = 0;
    int number = 0;
    try {
      collection.MergeLine("...a", &appended);
    } catch (const common::FailureStop& stop) {
      number = stop.number;
    }
    // It does not exist as a file, so it is created: that fails on the
    // directory.
    EXPECT_EQ(5, number);
  }
}

// Random collections and candidates over an alphabet that stresses the
// line rules: CR, lone LF, 0x1A, long lines, dots at positions 1 to 3.
class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}

  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  std::string Text(int length) {
    static const char kBytes[] = {'a', 'b', 'c', ' ', '.', '.', 'x', '\n', '\xCD', 'Z'};
    std::string s;
    for (int i = 0; i < length; ++i) s += kBytes[Pick(sizeof kBytes)];
    return s;
  }

  std::string Candidate() {
    std::string prefix = Pick(2) ? "..." : std::string(1, "x .\n"[Pick(4)]) + "...";
    int length = Pick(6) == 0 ? 70 + Pick(11) : Pick(8);
    std::string s = prefix + Text(length);
    return s.substr(0, 80);
  }

  std::string LineEnd() {
    switch (Pick(6)) {
      case 0: return "\r";
      case 1: return "\n";
      default: return "\r\n";
    }
  }

  std::string Collection(const std::vector<std::string>& known) {
    std::string file;
    switch (Pick(3)) {
      case 0: file = kHeading; break;
      case 1: file = ""; break;
      default: file = "\r\n"; break;
    }
    int lines = Pick(40);
    for (int i = 0; i < lines; ++i) {
      int kind = Pick(10);
      if (kind < 4 && !known.empty()) {
        file += known[Pick(static_cast<int>(known.size()))];
      } else if (kind == 4) {
        file += Text(79 + Pick(4));
      } else if (kind == 5) {
        file += Text(250 + Pick(10));
      } else if (kind == 6) {
        file += "\x1A";
      } else {
        file += Text(Pick(12));
      }
      if (Pick(12) != 0) file += LineEnd();
    }
    if (Pick(4) == 0) file += "\x1A";
    return file;
  }

 private:
  std::mt19937 rng_;
};

// Makes `dir` the current directory while it lives (none: stays put).
class CurrentDirectory {
 public:
  explicit CurrentDirectory(const std::string& dir) {
    if (dir.empty()) return;
    before_ = fs::current_path();
    fs::current_path(dir);
  }
  ~CurrentDirectory() {
    if (!before_.empty()) fs::current_path(before_);
  }
  CurrentDirectory(const CurrentDirectory&) = delete;
  CurrentDirectory& operator=(const CurrentDirectory&) = delete;

 private:
  fs::path before_;
};

struct Side {
  TempDir dir;
  std::unique_ptr<Collection> collection;
  std::int64_t appended = 0;
  std::string name;
};

TEST(Collection, IndexedMergeMatchesTheRereadEverywhere) {
  // A wider sweep can be asked for, as MERGE_SEEDS=first:last.
  unsigned first_seed = 1, last_seed = 2000;
  if (const char* seeds = std::getenv("MERGE_SEEDS")) {
    std::sscanf(seeds, "%u:%u", &first_seed, &last_seed);
  }
  int cases = 0, mismatches = 0;
  for (unsigned seed = first_seed; seed <= last_seed; ++seed) {
    Generator gen(seed);
    std::vector<std::string> pool;
    for (int i = 0; i < 12; ++i) pool.push_back(gen.Candidate());
    std::string initial = gen.Collection(pool);
    bool exists = gen.Pick(5) != 0;
    Side indexed, reread;
    // In some runs the indexed side names its file as a run does, with no
    // directory (its directory the current one for the run), so that the
    // one look at the name that stands for a look at the file is taken.
    const bool bare_name = seed % 6 == 5;
    // In some runs the indexed side holds the records of ended batches, up
    // to a few records' worth or about 1 MiB, and looks at the file only
    // every few batches; the file is then left to the run alone, as the
    // reread answers for a file changed at other moments than the run's.
    const bool holding = seed % 7 == 2 || seed % 7 == 4 || seed % 7 == 6;
    const std::size_t held_bytes =
        !holding ? 0 : seed % 7 == 2 ? std::size_t{1} << 20 : 40 + seed % 5 * 30;
    // Past the first 1500 runs, every batch is planned with a few lines,
    // which a probing pass looks for where they may end rather than by
    // splitting every line.
    const bool few_planned = seed > 1500;
    CurrentDirectory in_indexed_dir(bare_name ? indexed.dir.path() : "");
    for (Side* side : {&indexed, &reread}) {
      side->name = side->dir.File("PESQUIN.TXT");
      if (exists) WriteFile(side->name, initial);
      Collection::Options options;
      options.name = bare_name && side == &indexed ? "PESQUIN.TXT" : side->name;
      options.merge_by_rereading = side == &reread;
      options.buffer_size = seed % 2 ? common::TextFile::kDosBufferSize
                                     : common::TextFile::kDefaultBufferSize;
      // No cache in some runs, so that the confirming reads are taken too.
      if (seed % 3 == 0) options.max_cache_bytes = 16;
      // Batches planned in some runs: probing passes however small the
      // file, and an index of every line built once they add up.
      if (seed % 4 == 1 || few_planned) options.probe_from_bytes = 0;
      // Files bigger than the buffer read by one to four threads at once
      // (probing passes, indexes of every line), in chunks as short as one
      // byte, so that lines, line ends and marks fall across every kind of
      // boundary.
      options.parts = 1 + seed / 4 % 4;
      options.part_bytes = 1 + seed % 7 * 9;
      options.piece_bytes = 1 + seed % 5 * 37;
      options.held_bytes = side == &indexed ? held_bytes : 0;
      options.look_every = side == &indexed && holding ? 1 + static_cast<int>(seed % 3) : 1;
      side->collection = std::make_unique<Collection>(options);
    }
    int merges = 1 + gen.Pick(60);
    Generator plan(seed * 7919 + 1);
    // Drawn apart too: between batches the name is given to a copy of the
    // file (the same bytes, another file), with or without a line more, so
    // that nothing kept open from an earlier batch may be written through.
    Generator swap(seed * 104729 + 3);
    Generator later_header(seed * 15485863 + 7);
    std::vector<common::LineText> planned;  // alive for the whole batch
    const bool whole_batches = seed % 5 >= 3;
    std::vector<common::LineText> batch;  // the batch, when merged whole
    for (int m = 0; m < merges; ++m) {
      std::string text;
      if (m == 0) {
        std::string name = gen.Pick(20) == 0 ? "A\x1A" "B.JDT" : "FOO.JDT";
        text = ("\r\n24/12/2026 - 10:00:00 - Scaned File: " + name + "\r\n").substr(0, 80);
      } else if (gen.Pick(3) == 0) {
        text = pool[gen.Pick(static_cast<int>(pool.size()))];
      } else {
        text = gen.Candidate();
        pool.push_back(text);
      }
      // Now and then a later line holds line ends too, as a header does,
      // so that records split as a reread splits them follow records
      // taken whole. Drawn apart, so that the cases above stay as they were.
      if (m > 0 && later_header.Pick(12) == 0) {
        text = later_header.Pick(2) ? "\r\n" + text.substr(0, 40) + "\r\n"
                                    : text.substr(0, 40) + "\r\n...z";
        pool.push_back(text);
      }
      if (m % 10 == 0) {
        // Someone else writes to the file between two batches.
        bool meddle = gen.Pick(8) == 0 && !holding;
        std::string extra = gen.Collection(pool).substr(0, 40);
        // The lines the next batch is planned with: some of the pool, which
        // may leave out lines the batch merges, and a guess at the batches
        // still to come.
        // Drawn apart, so that the cases drawn above stay as they were.
        planned.clear();
        if (few_planned) {
          // The batch's first line, so that its first merge probes, and up
          // to three lines of the pool; now and then one's prefix too,
          // merged later as a line of its own.
          planned.emplace_back(text);
          for (int k = plan.Pick(4) - 1; k >= 0; --k) {
            const std::string& line = pool[plan.Pick(static_cast<int>(pool.size()))];
            planned.emplace_back(line);
            if (line.size() > 1 && plan.Pick(4) == 0 && k > 0) {
              pool.push_back(line.substr(0, 1 + plan.Pick(static_cast<int>(line.size()) - 1)));
              planned.emplace_back(pool.back());
              --k;
            }
          }
        } else if (seed % 4 == 1) {
          for (const std::string& line : pool) {
            if (plan.Pick(3) != 0) planned.emplace_back(line);
          }
        }
        double batches_after = plan.Pick(3) == 0 ? 100 : plan.Pick(3);
        // (Few batches after it, so that probing pays.)
        if (few_planned) batches_after = plan.Pick(2);
        bool replace = swap.Pick(6) == 0 && !holding;
        std::string more = swap.Pick(2) == 0 ? "" : swap.Candidate() + "\r\n";
        for (Side* side : {&indexed, &reread}) {
          side->collection->EndOfBatch();
          if (meddle) {
            std::ofstream(side->name, std::ios::binary | std::ios::app) << extra;
          }
          if (replace && std::filesystem::exists(side->name)) {
            std::string copy = side->name + ".new";
            WriteFile(copy, ReadFile(side->name) + more);
            std::filesystem::rename(copy, side->name);
          }
          side->collection->CheckForOutsideChange();
          if (seed % 4 == 1 || few_planned)
            side->collection->PlanBatch(planned, batches_after);
        }
      }
      // A batch's records reach the file when it ends; the counts agree
      // after every merge. In some runs the indexed side merges each batch
      // whole, as the scanner does, and the counts agree at its end.
      const bool batch_ends = m % 10 == 9 || m == merges - 1;
      if (whole_batches) {
        batch.emplace_back(text);
        if (batch_ends) indexed.collection->MergeLines(batch, &indexed.appended);
      } else {
        indexed.collection->MergeLine(text, &indexed.appended);
      }
      reread.collection->MergeLine(text, &reread.appended);
      ++cases;
      if (batch_ends) {
        batch.clear();
        indexed.collection->EndOfBatch();
        reread.collection->EndOfBatch();
      }
      // Held records are not in the file yet: the bytes agree where none
      // are held, and at the run's end.
      const bool compare = batch_ends && !indexed.collection->holds_records();
      std::string a = compare ? ReadFile(indexed.name) : "";
      std::string b = compare ? ReadFile(reread.name) : "";
      if (a != b || ((batch_ends || !whole_batches) && indexed.appended != reread.appended)) {
        ++mismatches;
        ADD_FAILURE() << "seed " << seed << " merge " << m << " of " << testing::PrintToString(text)
                      << ": indexed " << testing::PrintToString(a) << " count " << indexed.appended
                      << ", reread " << testing::PrintToString(b) << " count " << reread.appended;
        break;
      }
    }
    indexed.collection->EndOfRun();
    reread.collection->EndOfRun();
    if (ReadFile(indexed.name) != ReadFile(reread.name) || indexed.appended != reread.appended) {
      ++mismatches;
      ADD_FAILURE() << "seed " << seed << " at the run's end: indexed "
                    << testing::PrintToString(ReadFile(indexed.name)) << " count "
                    << indexed.appended << ", reread "
                    << testing::PrintToString(ReadFile(reread.name)) << " count "
                    << reread.appended;
    }
  }
  EXPECT_EQ(0, mismatches) << "of " << cases << " merges";
}

// A record holding a CR is several lines, and one holding a 0x1A is where
// the next append cuts the file: wherever in the text that byte stands
// (either end, across each 16 bytes), the indexed merge gives what the
// reread gives, for the record, its pieces met later, and the records
// around it.
TEST(Collection, ARecordHoldingACrOrAMarkAnywhereMergesAsTheRereadMergesIt) {
  int cases = 0, mismatches = 0;
  for (char special : {'\r', '\x1A'}) {
    for (std::size_t length : {1, 2, 15, 16, 17, 31, 32, 33, 48, 80}) {
      for (std::size_t at = 0; at < length; ++at) {
        std::string text(length, 'q');
        text[at] = special;
        std::vector<std::string> merges = {"...a", text};
        for (std::string piece : {text.substr(0, at), text.substr(at + 1)}) {
          if (!piece.empty()) merges.push_back(piece);
        }
        merges.insert(merges.end(), {text, "...a", "...b"});
        std::string bytes[2];
        std::int64_t counts[2] = {0, 0};
        for (int reread = 0; reread < 2; ++reread) {
          TempDir dir;
          Collection::Options options = OptionsIn(dir, reread == 1);
          // The records held, so that the index answers from the queue.
          options.held_bytes = 1 << 20;
          Collection collection(options);
          for (const std::string& m : merges) collection.MergeLine(m, &counts[reread]);
          collection.EndOfRun();
          bytes[reread] = ReadFile(options.name);
        }
        ++cases;
        if (bytes[0] != bytes[1] || counts[0] != counts[1]) {
          ++mismatches;
          ADD_FAILURE() << testing::PrintToString(text) << ": indexed "
                        << testing::PrintToString(bytes[0]) << " count " << counts[0]
                        << ", reread " << testing::PrintToString(bytes[1]) << " count "
                        << counts[1];
        }
      }
    }
  }
  EXPECT_EQ(0, mismatches) << "of " << cases << " records";
}

// Records held for one write, and every way a run can end with some held:
// a signal's handler or a stop unwinding the run write those of the
// batches that ended, whole, once, and only to the file as the run left
// it; a write the system takes only in part is cut back to whole records;
// a file changed or replaced meanwhile gets the records merged again at
// the run's end, the count taken back for those it already holds.
TEST(Collection, HeldRecordsOfEndedBatchesGoInOnceAndOnlyWhereTheFileIsAsLeft) {
  enum class Way { kHandler, kUnwinding, kHandlerCutShort, kChangedThenHandler,
                   kChangedThenUnwinding, kChangedThenRunEnd, kReplacedThenRunEnd };
  struct Case {
    const char* what;
    Way way;
  };
  const Case cases[] = {
      {"a handler", Way::kHandler},
      {"a stop unwinding the run", Way::kUnwinding},
      {"a handler whose write the disk takes in part", Way::kHandlerCutShort},
      {"a handler, the file changed meanwhile", Way::kChangedThenHandler},
      {"unwinding, the file changed meanwhile", Way::kChangedThenUnwinding},
      {"the run's end, the file changed meanwhile", Way::kChangedThenRunEnd},
      {"the run's end, the file replaced meanwhile", Way::kReplacedThenRunEnd},
  };
  const std::string old = kHeading + "...old\r\n";
  auto tag = [](int n) { return "...t" + std::to_string(n); };
  // The records of the 30 tag lines but one, which the file holds already.
  auto tags_but = [&](int held) {
    std::string records;
    for (int n = 0; n < 30; ++n) {
      if (n != held) records += tag(n) + "\r\n";
    }
    return records;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Collection::Options options = OptionsIn(dir, false);
    options.held_bytes = std::size_t{1} << 20;
    WriteFile(options.name, old);
    std::string ended = old;  // the file with the ended batches' records
    std::int64_t appended = 0;
    {
      Collection collection(options);
      // Two batches end, a third is under way.
      for (int batch = 0; batch < 3; ++batch) {
        collection.CheckForOutsideChange();
        for (int k = 0; k < 10; ++k) {
          collection.MergeLine(tag(batch * 10 + k), &appended);
          if (batch < 2) ended += tag(batch * 10 + k) + "\r\n";
        }
        collection.MergeLine("...old", &appended);
        if (batch < 2) collection.EndOfBatch();
      }
      ASSERT_TRUE(collection.holds_records());
      EXPECT_EQ(old, ReadFile(options.name)) << "held, not written";
      const std::string other = "...other\r\n...t3\r\n";
      const bool changed = c.way == Way::kChangedThenHandler ||
                           c.way == Way::kChangedThenUnwinding || c.way == Way::kChangedThenRunEnd;
      if (changed) std::ofstream(options.name, std::ios::binary | std::ios::app) << other;
      if (c.way == Way::kReplacedThenRunEnd) {
        WriteFile(options.name + ".new", kHeading + "...t4\r\n");
        fs::rename(options.name + ".new", options.name);
      }
      switch (c.way) {
        case Way::kHandler:
          EXPECT_TRUE(common::WriteEndedRecords());
          EXPECT_EQ(ended, ReadFile(options.name));
          break;
        case Way::kHandlerCutShort: {
          // Room for the first record and part of the second.
          test_support::FileSizeLimit limit(old.size() + tag(0).size() + 4);
          ASSERT_TRUE(limit.set());
          EXPECT_FALSE(common::WriteEndedRecords());
          ended = old + tag(0) + "\r\n";
          EXPECT_EQ(ended, ReadFile(options.name));
          break;
        }
        case Way::kChangedThenHandler:
          EXPECT_FALSE(common::WriteEndedRecords());
          ended = old + other;
          EXPECT_EQ(ended, ReadFile(options.name));
          break;
        case Way::kChangedThenUnwinding:
          ended = old + other;
          break;
        case Way::kChangedThenRunEnd: {
          collection.EndOfBatch();
          collection.EndOfRun();
          // Merged again behind what the other wrote: t3 it holds already.
          EXPECT_EQ(old + other + tags_but(3), ReadFile(options.name));
          EXPECT_EQ(29, appended);
          continue;
        }
        case Way::kReplacedThenRunEnd: {
          collection.EndOfBatch();
          collection.EndOfRun();
          // ...old is not in the new file, but was found where it was.
          EXPECT_EQ(kHeading + "...t4\r\n" + tags_but(4), ReadFile(options.name));
          EXPECT_EQ(29, appended);
          continue;
        }
        case Way::kUnwinding:
          break;
      }
      // The collection goes as a stop unwinds the run: a handler's write
      // is not made again, and nothing of the batch under way goes in.
    }
    EXPECT_EQ(ended, ReadFile(options.name));
    EXPECT_FALSE(common::WriteEndedRecords()) << "published no more";
  }
}

// A run whose own write failed writes nothing more, not even on its way
// out: what the failed write left, cut back to whole records, stays.
TEST(Collection, NothingMoreGoesInAfterTheRunsOwnWriteFailed) {
  TempDir dir;
  Collection::Options options = OptionsIn(dir, false);
  options.held_bytes = 30;  // a write every few records
  const std::string old = kHeading;
  WriteFile(options.name, old);
  std::int64_t appended = 0;
  int number = 0;
  {
    Collection collection(options);
    try {
      test_support::FileSizeLimit limit(old.size() + 20);
      ASSERT_TRUE(limit.set());
      for (int batch = 0; batch < 4; ++batch) {
        collection.CheckForOutsideChange();
        for (int k = 0; k < 3; ++k)
          collection.MergeLine("...r" + std::to_string(batch * 3 + k), &appended);
        collection.EndOfBatch();
      }
    } catch (const common::FailureStop& stop) {
      number = stop.number;
    }
  }
  EXPECT_EQ(101, number);
  EXPECT_EQ(old + "...r0\r\n...r1\r\n", ReadFile(options.name));
}

// What the name PESQUIN.TXT may lead to. Only a regular file, or a link to
// one, is merged into; anything else stops the first merge with failure 5
// before a byte is written anywhere, and never hangs.
TEST(Collection, OnlyARegularFileIsMergedInto) {
  struct Case {
    const char* what;
    std::function<void(const std::string& name, const std::string& dir)> make;
    int failure;          // 0: the merge succeeds
    std::string written;  // what a successful merge leaves behind the name
  };
  const std::string existing = "...old\r\n";
  // A symbolic link named PESQUIN.TXT that leads to `target`.
  auto LinkTo = [](std::string target) {
    return [target](const std::string& name, const std::string&) {
      fs::create_symlink(target, name);
    };
  };
  const Case cases[] = {
      {"absent: created with its heading",
       [](const std::string&, const std::string&) {}, 0, kHeading + "...a\r\n"},
      {"empty file: the heading comes first",
       [](const std::string& name, const std::string&) { WriteFile(name, ""); },
       0, kHeading + "...a\r\n"},
      {"link to a regular file: appended through the link",
       [&](const std::string& name, const std::string& dir) {
         WriteFile(dir + "/real.txt", existing);
         fs::create_symlink(dir + "/real.txt", name);
       },
       0, existing + "...a\r\n"},
      {"dangling link: nothing created where it leads",
       [](const std::string& name, const std::string& dir) {
         fs::create_symlink(dir + "/elsewhere.txt", name);
       },
       5, ""},
      {"FIFO",
       [](const std::string& name, const std::string&) {
         ::mkfifo(name.c_str(), 0644);
       },
       5, ""},
      {"link to /dev/null", LinkTo("/dev/null"), 5, ""},
      {"link to /dev/zero", LinkTo("/dev/zero"), 5, ""},
      {"link to /dev/full", LinkTo("/dev/full"), 5, ""},
      {"directory",
       [](const std::string& name, const std::string&) {
         fs::create_directory(name);
       },
       5, ""},
  };
  for (const Case& c : cases) {
    for (bool reread : {false, true}) {
      TempDir dir;
      Collection::Options options = OptionsIn(dir, reread);
      c.make(options.name, dir.path());
      int number = 0;
      std::int64_t appended = 0;
      {
        Collection collection(options);
        try {
          collection.CheckForOutsideChange();
          collection.MergeLine("...a", &appended);
          collection.EndOfBatch();
        } catch (const common::FailureStop& stop) {
          number = stop.number;
        }
      }
      std::string what = std::string(c.what) + (reread ? " (rereading)" : "");
      EXPECT_EQ(c.failure, number) << what;
      if (c.failure == 0) {
        EXPECT_EQ(c.written, ReadFile(options.name)) << what;
        EXPECT_EQ(1, appended) << what;
      } else {
        EXPECT_FALSE(fs::exists(dir.File("elsewhere.txt"))) << what;
      }
    }
  }
}

// A batch holds an exclusive lock on the collection from its first read to
// its last write; a second holder waits, and a Ctrl-C ends the wait.
TEST(Collection, BatchWaitsForTheLockAndABreakEndsTheWait) {
  TempDir dir;
  Collection::Options options;
  options.name = dir.File("PESQUIN.TXT");
  options.held_bytes = 0;
  WriteFile(options.name, "...old\r\n");
  int holder = ::open(options.name.c_str(), O_RDONLY);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(0, ::flock(holder, LOCK_EX));
  int ready[2];
  ASSERT_EQ(0, ::pipe(ready));
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child takes its turn once the holder lets go.
    ::close(holder);
    Collection collection(options);
    std::int64_t appended = 0;
    (void)!::write(ready[1], "x", 1);
    collection.CheckForOutsideChange();
    collection.MergeLine("...new", &appended);
    collection.EndOfBatch();
    ::_exit(appended == 1 ? 0 : 1);
  }
  char byte;
  ASSERT_EQ(1, ::read(ready[0], &byte, 1));
  // However long the child waits, it cannot have written while the lock is
  // held; a write it made would be seen after the lock is let go.
  ::usleep(100 * 1000);
  EXPECT_EQ("...old\r\n", ReadFile(options.name));
  ::close(holder);
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ("...old\r\n...new\r\n", ReadFile(options.name));

  // Now a wait that a Ctrl-C ends.
  holder = ::open(options.name.c_str(), O_RDONLY);
  ASSERT_EQ(0, ::flock(holder, LOCK_EX));
  common::InstallBreakHandler();
  Collection waiting(options);
  pid_t self = ::getpid();
  pid_t interrupter = ::fork();
  if (interrupter == 0) {
    ::usleep(50 * 1000);
    ::kill(self, SIGINT);
    ::_exit(0);
  }
  bool broke = false;
  try {
    waiting.CheckForOutsideChange();
  } catch (const common::UserBreak&) {
    broke = true;
  }
  ::waitpid(interrupter, &status, 0);
  common::ClearBreak();
  EXPECT_TRUE(broke);
  EXPECT_EQ("...old\r\n...new\r\n", ReadFile(options.name));
  ::close(holder);
  ::close(ready[0]);
  ::close(ready[1]);
}

// Opens and locks the collection `name`, cuts its end mark and appends
// `records` in one write, as a batch does; the failure's number, or 0.
int AppendTo(const std::string& name, const std::vector<std::string>& records) {
  std::string bytes;
  std::vector<std::size_t> ends;
  for (const std::string& record : records) {
    bytes += record;
    ends.push_back(bytes.size());
  }
  try {
    CollectionFile file(name, LockWaiting{});
    file.OpenAndLock();
    file.Append(bytes, ends, file.CutEndMark());
    file.Close();
  } catch (const common::FailureStop& stop) {
    return stop.number;
  }
  return 0;
}

TEST(CollectionFile, AnAppendReplacesAMarkAmongTheLast128Bytes) {
  const std::string body = std::string(200, 'b');
  struct Case {
    const char* what;
    std::string before;
    std::string after;
  };
  const Case cases[] = {
      {"no mark", "abc\r\n", "abc\r\nNEW\r\n"},
      {"trailing mark", "abc\r\n\x1A", "abc\r\nNEW\r\n"},
      {"mark and bytes behind it go", "abc\x1A" "def", "abcNEW\r\n"},
      {"first of two marks", "a\x1A" "b\x1A", "aNEW\r\n"},
      {"mark exactly 128 bytes before the end", std::string("\x1A").append(127, 'c'), "NEW\r\n"},
      {"mark 129 bytes before the end stays", std::string("\x1A").append(128, 'c'),
       std::string("\x1A").append(128, 'c').append("NEW\r\n")},
      {"early mark stays, late one goes", "\x1A" + body + "\x1A",
       "\x1A" + body + "NEW\r\n"},
      {"empty file: the heading comes first", "", kHeading + "NEW\r\n"},
  };
  TempDir dir;
  const std::string name = dir.File("PESQUIN.TXT");
  for (const Case& c : cases) {
    WriteFile(name, c.before);
    EXPECT_EQ(0, AppendTo(name, {"NEW\r\n"})) << c.what;
    EXPECT_EQ(c.after, ReadFile(name)) << c.what;
  }
}

TEST(CollectionFile, AWriteTheDiskTakesOnlyInPartIsCutBackToTheLastWholeRecord) {
  TempDir dir;
  const std::string name = dir.File("PESQUIN.TXT");
  const std::string kept(100, 'k');
  struct Case {
    const char* what;
    std::vector<std::string> records;
    std::string after;
  };
  // A file size limit makes the system take only part of a write, as a
  // full disk does: 110 bytes hold the first record below and part of the
  // second.
  const Case cases[] = {
      {"the only record crosses the limit", {"a record of twenty\r\n"}, kept},
      {"the second record crosses it", {"...one\r\n", "a record of twenty\r\n"},
       kept + "...one\r\n"},
  };
  for (const Case& c : cases) {
    WriteFile(name, kept);
    int number = 0;
    {
      test_support::FileSizeLimit limit(110);
      ASSERT_TRUE(limit.set());
      number = AppendTo(name, c.records);
    }
    EXPECT_EQ(101, number) << c.what;
    EXPECT_EQ(c.after, ReadFile(name)) << c.what;
  }
}

}  // namespace
}  // namespace scanner
