// line_index_test.cc: the index against a plain set of the same lines, over
// enough lines that every segment is laid out anew several times, in both
// orders of feeding: before the layout (reading the file) and after it
// (lines this run appends), with and without a cache, and kept to a few
// texts as a probing pass keeps them.
#include "scanner/line_index.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "common/dos_line_rule.h"
#include "tests/support/test_files.h"

namespace scanner {
namespace {

std::string Line(std::mt19937& rng, int n) {
  std::string s = "..." + std::to_string(n) + " ";
  int length = std::uniform_int_distribution<int>(0, 70)(rng);
  for (int i = 0; i < length; ++i) s += static_cast<char>('a' + rng() % 26);
  return s.substr(0, 80);
}

// The lines of `file` as reading it under DOS line rules gives them, up to
// its first 0x1A.
std::vector<std::string> DosLinesOf(const std::string& file) {
  std::vector<std::string> lines(1);
  for (std::size_t i = 0; i < file.size() && file[i] != '\x1A'; ++i) {
    if (file[i] != '\r') {
      lines.back() += file[i];
      continue;
    }
    lines.emplace_back();
    if (i + 1 < file.size() && file[i + 1] == '\n') ++i;
  }
  return lines;
}

// Reads the file open on `fd`, of `size` bytes, in parts, as the
// collection does: what the parts found, then the last line's bytes.
bool IndexInParts(LineIndex& index, int fd, std::int64_t size, unsigned parts,
                  std::size_t piece) {
  PartsRead found = index.IndexInParts(size, parts, piece);
  if (found.error != 0) return false;
  char tail[LineIndex::kLongestLine + 2];
  const std::int64_t at = found.last_return + 1;
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::int64_t>(sizeof tail, found.stop - at));
  const ssize_t got = want > 0 ? ::pread(fd, tail, want, at) : 0;
  return got >= 0 && index.TakePartsRead(found, std::string_view(tail, static_cast<std::size_t>(got)));
}

TEST(LineIndex, AnswersAsASetOfTheLinesThroughEveryLayout) {
  test_support::TempDir dir;
  std::mt19937 rng(3);
  std::vector<std::string> lines;
  for (int i = 0; i < 60000; ++i) lines.push_back(Line(rng, i));
  std::string file;
  std::vector<std::int64_t> offsets;
  for (int i = 0; i < 40000; ++i) {
    offsets.push_back(static_cast<std::int64_t>(file.size()));
    file += lines[i] + (i % 5 == 0 ? "\r" : "\r\n");
  }
  ASSERT_TRUE(test_support::WriteFile(dir.File("c"), file));
  const std::string base = file;
  for (std::size_t cache : {std::size_t{0}, LineIndex::kDefaultCacheBytes}) {
    file = base;
    ASSERT_TRUE(test_support::WriteFile(dir.File("c"), file));
    LineIndex index(::open(dir.File("c").c_str(), O_RDONLY), cache);
    index.Reserve(1000);  // far too few: segments grow while the file is read
    // Pieces of odd sizes, so that lines and CR LF are cut between them.
    for (std::size_t at = 0; at < file.size();) {
      std::size_t n = std::min<std::size_t>(1 + rng() % 5000, file.size() - at);
      ASSERT_TRUE(index.Feed(std::string_view(file).substr(at, n),
                             static_cast<std::int64_t>(at)));
      at += n;
    }
    std::set<std::string> known(lines.begin(), lines.begin() + 40000);
    for (int i = 0; i < 60000; i += 7) {
      EXPECT_EQ(known.count(lines[i]) == 1, index.Contains(lines[i]))
          << i << " cache " << cache;
    }
    // Appended after the layout: each segment is laid out anew as it fills.
    std::int64_t end = static_cast<std::int64_t>(file.size());
    for (int i = 40000; i < 60000; ++i) {
      std::string record = lines[i] + "\r\n";
      file += record;  // where the index reads back lines it does not cache
      if (i % 97 == 0 || i == 59999) {
        ASSERT_TRUE(test_support::WriteFile(dir.File("c"), file));
      }
      ASSERT_TRUE(index.Feed(record, end, /*cached=*/i % 2 == 0));
      end += static_cast<std::int64_t>(record.size());
      known.insert(lines[i]);
      if (i % 97 == 0) {
        EXPECT_TRUE(index.Contains(lines[i])) << i;
        EXPECT_TRUE(index.Contains(lines[i / 2])) << i;
      }
    }
    for (int i = 0; i < 60000; i += 3) {
      EXPECT_TRUE(index.Contains(lines[i])) << i << " cache " << cache;
    }
    EXPECT_FALSE(index.Contains("...not there"));
    // Some 12 bytes a line, not counting the cache.
    EXPECT_LT(index.MemoryBytes() - std::min(index.MemoryBytes(), cache),
              60000u * 16 + (1u << 20));
  }
}

TEST(LineIndex, KeepingOnlySomeTextsAnswersForThemAlone) {
  test_support::TempDir dir;
  std::string file =
      "...a\r\n...b\r...c\r\n\r\n...b\r\n" + std::string(100, 'x') + "\r...d";
  ASSERT_TRUE(test_support::WriteFile(dir.File("c"), file));
  LineIndex index(::open(dir.File("c").c_str(), O_RDONLY));
  std::vector<std::string_view> kept = {"...b", "...d", "...e", ""};
  index.KeepOnly(kept);
  ASSERT_TRUE(index.Feed(file, 0));
  EXPECT_TRUE(index.Contains("...b"));
  EXPECT_TRUE(index.Contains("...d"));  // the last line, without its line end
  EXPECT_TRUE(index.Contains(""));
  EXPECT_FALSE(index.Contains("...e"));
  EXPECT_TRUE(index.Covers("...e"));
  EXPECT_FALSE(index.Covers("...a"));
  EXPECT_FALSE(index.Covers("...c"));
}

// The last line without its line end is compared byte for byte, with no
// hash in front: a text of the same length that differs in any one byte,
// at the start, the middle or the end, is not that line.
TEST(LineIndex, TheLastLineMatchesOnlyItsOwnBytesAtEveryLength) {
  test_support::TempDir dir;
  for (std::size_t n = 1; n <= LineIndex::kLongestLine; ++n) {
    std::string line;
    for (std::size_t i = 0; i < n; ++i) line += static_cast<char>('A' + i % 26);
    std::string file = "...x\r\n" + line;
    ASSERT_TRUE(test_support::WriteFile(dir.File("c"), file));
    LineIndex index(::open(dir.File("c").c_str(), O_RDONLY));
    ASSERT_TRUE(index.Feed(file, 0));
    EXPECT_TRUE(index.Contains(line)) << n;
    for (std::size_t at : {std::size_t{0}, n / 2, n - 1}) {
      std::string other = line;
      other[at] = '#';
      EXPECT_FALSE(index.Contains(other)) << n << " at " << at;
    }
  }
}

// A line of a sparse test file: where it starts, and its bytes with its
// line end.
struct SparseLine {
  std::int64_t at;
  std::string bytes;
};
constexpr std::int64_t kEightGiB = std::int64_t{1} << 33;

// A file in `dir` with each line where it starts, behind a CR unless it
// starts the file, so that each starts a line, open for reading and
// writing; -1 where the file system cannot hold so sparse a file.
int SparseFile(const test_support::TempDir& dir, std::span<const SparseLine> lines) {
  const int fd = ::open(dir.File("c").c_str(), O_RDWR | O_CREAT, 0600);
  if (fd < 0) {
    ADD_FAILURE() << "cannot create " << dir.File("c");
    return -1;
  }
  for (const SparseLine& line : lines) {
    const std::string bytes = line.at == 0 ? line.bytes : "\r" + line.bytes;
    const std::int64_t at = line.at == 0 ? 0 : line.at - 1;
    if (::pwrite(fd, bytes.data(), bytes.size(), at) != static_cast<ssize_t>(bytes.size())) {
      ::close(fd);
      return -1;
    }
  }
  return fd;
}

// The index holds the five lines of those files, "...a" to "...e", and no
// other.
void ExpectTheFiveLines(LineIndex& index) {
  for (const std::string text : {"...a", "...b", "...c", "...d", "...e"})
    EXPECT_TRUE(index.Contains(text)) << text;
  for (const std::string text : {"...f", "...", "..c"}) EXPECT_FALSE(index.Contains(text)) << text;
}

// Lines at and beyond 8 GiB into the file, past what an entry's own bits
// hold, are held all the same and read back from where they lie: a sparse
// file holds them at no cost.
TEST(LineIndex, LinesBeyondEightGiBAreHeldAndReadBackFromWhereTheyLie) {
  test_support::TempDir dir;
  const SparseLine lines[] = {{0, "...a\r\n"},
                              {kEightGiB - 6, "...b\r\n"},
                              {kEightGiB, "...c\r\n"},
                              {kEightGiB + (std::int64_t{1} << 30) + 3, "...d\r\n"},
                              {std::int64_t{5} << 33, "...e\r\n"}};
  const int fd = SparseFile(dir, lines);
  if (fd < 0) GTEST_SKIP() << "this file system cannot hold a sparse file of 40 GiB";
  LineIndex index(fd, /*max_cache_bytes=*/0);
  // Each line as a piece of its own that starts a line, as after a CR.
  for (const SparseLine& line : lines) {
    ASSERT_TRUE(index.Feed("\r", line.at - 1));
    ASSERT_TRUE(index.Feed(line.bytes, line.at)) << line.at;
  }
  ExpectTheFiveLines(index);
  ::close(fd);
}

// A sparse collection past 8 GiB read in parts, its far lines in two
// parts: each part numbers the far offsets it meets from 0, and the index
// numbers the second part's on behind the first's, so that every line is
// read back from where it lies.
TEST(LineIndex, FarLinesOfSeveralPartsAreEachReadBackFromWhereTheyLie) {
  test_support::TempDir dir;
  // In ten parts of some 0.9 GiB: "...c" in the ninth, "...d" and "...e"
  // in the tenth.
  const SparseLine lines[] = {{0, "...a\r\n"},
                              {kEightGiB - 6, "...b\r\n"},
                              {kEightGiB, "...c\r\n"},
                              {kEightGiB + (std::int64_t{1} << 30) + 3, "...d\r\n"},
                              {kEightGiB + (std::int64_t{1} << 30) + 9, "...e\r\n"}};
  const int fd = SparseFile(dir, lines);
  if (fd < 0) GTEST_SKIP() << "this file system cannot hold a sparse file of 9 GiB";
  LineIndex index(fd, /*max_cache_bytes=*/0);
  ASSERT_TRUE(IndexInParts(index, fd, lines[4].at + 6, 10, 1 << 20));
  ExpectTheFiveLines(index);
  ::close(fd);
}

// A collection big enough that its segments are laid out by several
// threads answers as one laid out by one: every line found, none made up.
TEST(LineIndex, ABigCollectionLaidOutInParallelAnswersAsASet) {
  test_support::TempDir dir;
  std::string file;
  const int kLines = 1200000;
  for (int i = 0; i < kLines; ++i) file += "... " + std::to_string(i) + "\r\n";
  ASSERT_TRUE(test_support::WriteFile(dir.File("c"), file));
  const int fd = ::open(dir.File("c").c_str(), O_RDONLY);
  // Fed in pieces, and read in parts by several threads.
  LineIndex fed(fd), read(fd);
  for (std::size_t at = 0; at < file.size(); at += 1 << 18) {
    ASSERT_TRUE(fed.Feed(std::string_view(file).substr(at, 1 << 18),
                         static_cast<std::int64_t>(at)));
  }
  ASSERT_TRUE(IndexInParts(read, fd, static_cast<std::int64_t>(file.size()), 4, 1 << 18));
  for (LineIndex* index : {&fed, &read}) {
    for (int i = 0; i < kLines; i += 13)
      ASSERT_TRUE(index->Contains("... " + std::to_string(i))) << i;
    for (int i = kLines; i < kLines + 5000; ++i)
      ASSERT_FALSE(index->Contains("... " + std::to_string(i))) << i;
  }
}

// A collection big enough that its parts file their lines in memory from
// the system, which each part gives back segment by segment as the layout
// takes them: a sparse file of 96 MiB with a cluster of lines in each
// part, every line found, none made up.
TEST(LineIndex, ACollectionWhosePartsFileInMappedMemoryAnswersAsASet) {
  test_support::TempDir dir;
  const int fd = ::open(dir.File("c").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  constexpr std::int64_t kSize = std::int64_t{96} << 20;
  // Some 600 lines a segment: enough for the layout to sort them by counting.
  constexpr int kParts = 4, kLinesEach = 40000;
  ASSERT_EQ(::ftruncate(fd, kSize), 0);
  for (int part = 0; part < kParts; ++part) {
    std::string cluster = "\r";
    for (int i = 0; i < kLinesEach; ++i)
      cluster += "... " + std::to_string(part * kLinesEach + i) + "\r\n";
    const std::int64_t at = kSize / kParts * part + 4096;
    ASSERT_EQ(::pwrite(fd, cluster.data(), cluster.size(), at),
              static_cast<ssize_t>(cluster.size()));
  }
  LineIndex index(fd, /*max_cache_bytes=*/0);
  ASSERT_TRUE(IndexInParts(index, fd, kSize, kParts, 1 << 18));
  for (int i = 0; i < kParts * kLinesEach; ++i)
    ASSERT_TRUE(index.Contains("... " + std::to_string(i))) << i;
  for (int i = kParts * kLinesEach; i < kParts * kLinesEach + 5000; ++i)
    ASSERT_FALSE(index.Contains("... " + std::to_string(i))) << i;
  ::close(fd);
}

// A file read in parts at once, cut anywhere and read in pieces as short as
// a byte, answers as the same file fed whole: every line, the first one
// behind no CR (so an LF there is its own), the last one without its line
// end, none behind the first 0x1A, none made up.
TEST(LineIndex, AFileReadInPartsAnswersAsOneFedWhole) {
  test_support::TempDir dir;
  std::mt19937 rng(5);
  for (int round = 0; round < 400; ++round) {
    std::string file;
    const int n = static_cast<int>(rng() % 400);
    for (int i = 0; i < n; ++i) {
      const unsigned r = rng() % 100;
      file += r < 60 ? "a."[rng() % 2] : r < 75 ? '\r' : r < 90 ? '\n' : r < 97 ? ' ' : '\x1A';
      if (rng() % 40 == 0) file += std::string(70 + rng() % 20, 'a');
    }
    ASSERT_TRUE(test_support::WriteFile(dir.File("c"), file));
    const int fd = ::open(dir.File("c").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    LineIndex whole(fd, 16), in_parts(fd, 16);
    ASSERT_TRUE(whole.Feed(file.substr(0, file.find('\x1A')), 0));
    const unsigned parts = 1 + rng() % 4;
    const std::size_t piece = 1 + rng() % 10;
    ASSERT_TRUE(IndexInParts(in_parts, fd, static_cast<std::int64_t>(file.size()), parts, piece));
    std::vector<std::string> texts = DosLinesOf(file);
    for (const std::string& line : DosLinesOf(file)) {
      texts.push_back(line.substr(0, line.size() / 2));
      texts.push_back("\n" + line);
    }
    for (const std::string& text : texts) {
      ASSERT_EQ(whole.Contains(text), in_parts.Contains(text))
          << testing::PrintToString(file) << " " << testing::PrintToString(text)
          << " in " << parts << " parts, pieces of " << piece;
    }
    ::close(fd);
  }
}

// Records this run appends, each looked up first as the collection does:
// the lookup that finds nothing says where its line goes, and the add that
// follows puts it there, or finds its place anew when other lookups or
// adds came between (the same record among them). Answers as a set, with
// the bytes cached or read back from the file.
TEST(LineIndex, RecordsAddedBehindALookupAnswerAsASet) {
  test_support::TempDir dir;
  std::mt19937 rng(9);
  std::vector<std::string> lines;
  for (int i = 0; i < 30000; ++i) lines.push_back(Line(rng, i));
  std::string start;
  for (int i = 0; i < 5000; ++i) start += lines[i] + "\r\n";
  for (std::size_t cache : {std::size_t{0}, LineIndex::kDefaultCacheBytes}) {
    ASSERT_TRUE(test_support::WriteFile(dir.File("c"), start));
    const int fd = ::open(dir.File("c").c_str(), O_RDWR | O_APPEND);
    ASSERT_GE(fd, 0);
    LineIndex index(fd, cache);
    ASSERT_TRUE(index.Feed(start, 0));
    std::set<std::string> known(lines.begin(), lines.begin() + 5000);
    std::int64_t end = static_cast<std::int64_t>(start.size());
    auto append = [&](const std::string& text) {
      const std::string record = text + "\r\n";
      ASSERT_EQ(::write(fd, record.data(), record.size()), static_cast<ssize_t>(record.size()));
      ASSERT_TRUE(index.AtLineStart());
      ASSERT_EQ(std::string::npos, text.find(common::kLineEnd));
      ASSERT_TRUE(index.AddAppended(text, LineHash(text), end));
      end += static_cast<std::int64_t>(record.size());
      known.insert(text);
    };
    for (int i = 5000; i < 30000; ++i) {
      const std::string& text = lines[i];
      const std::string& other = lines[rng() % lines.size()];
      ASSERT_EQ(index.Find(text) == LineIndex::Answer::kPresent, known.count(text) == 1) << i;
      switch (rng() % 4) {
        case 0:  // another lookup between
          ASSERT_EQ(index.Contains(other), known.count(other) == 1) << i;
          break;
        case 1:  // another record added between
          if (known.count(other) == 0) append(other);
          break;
        case 2:  // the same record twice, as a piece may hold a line twice
          if (known.count(text) == 0) append(text);
          break;
        default:  // the add right behind its lookup
          break;
      }
      if (known.count(text) == 0 || rng() % 4 == 0) append(text);
      if (i % 101 == 0) {
        for (int j = 0; j < 30000; j += 29)
          ASSERT_EQ(index.Contains(lines[j]), known.count(lines[j]) == 1) << i << " " << j;
      }
    }
    for (const std::string& line : lines) ASSERT_TRUE(index.Contains(line)) << cache;
    EXPECT_FALSE(index.Contains("...not there"));
    ::close(fd);
  }
}

// A collection of few distinct lines takes memory by its distinct lines,
// not its records: bare CRs, and a few hundred lines repeated, answer as a
// set of those lines from an index no bigger than a handful of them.
TEST(LineIndex, LinesRepeatedTakeTheMemoryOfOne) {
  test_support::TempDir dir;
  struct Case {
    const char* what;
    std::string file;
    std::vector<std::string> present;
  };
  std::vector<std::string> few;
  std::mt19937 rng(11);
  for (int i = 0; i < 256; ++i) few.push_back(Line(rng, i));
  std::string repeated;
  while (repeated.size() < (8u << 20)) repeated += few[rng() % few.size()] + "\r\n";
  const Case cases[] = {
      {"bare CRs", std::string(8u << 20, '\r'), {""}},
      {"bare CR LFs", [] {
         std::string s;
         for (int i = 0; i < (1 << 21); ++i) s += "\r\n";
         return s;
       }(), {""}},
      {"256 lines repeated", repeated, few},
  };
  for (std::size_t cache : {std::size_t{0}, LineIndex::kDefaultCacheBytes}) {
    for (const Case& c : cases) {
      ASSERT_TRUE(test_support::WriteFile(dir.File("c"), c.file));
      // Fed in pieces, and read in parts by several threads, each of
      // which files a line met again once per piece at most.
      for (bool in_parts : {false, true}) {
        const int fd = ::open(dir.File("c").c_str(), O_RDONLY);
        LineIndex index(fd, cache);
        std::size_t empty = index.MemoryBytes();
        if (in_parts) {
          ASSERT_TRUE(IndexInParts(index, fd, static_cast<std::int64_t>(c.file.size()), 4,
                                   256 << 10));
        }
        for (std::size_t at = 0; !in_parts && at < c.file.size(); at += 65536) {
          ASSERT_TRUE(index.Feed(std::string_view(c.file).substr(at, 65536),
                                 static_cast<std::int64_t>(at)));
        }
        for (const std::string& line : c.present)
          EXPECT_TRUE(index.Contains(line)) << c.what;
        EXPECT_FALSE(index.Contains("...not there")) << c.what;
        EXPECT_FALSE(index.Contains(" ")) << c.what;
        // Far below the 8 bytes a record an entry for every record would take.
        EXPECT_LT(index.MemoryBytes() - empty, (256u << 10) + cache)
            << c.what << " cache " << cache << " in parts " << in_parts;
        ::close(fd);
      }
    }
  }
}

}  // namespace
}  // namespace scanner
