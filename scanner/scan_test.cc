// scan_test.cc: the tag line rule, the bar's columns, and what a scan
// collects from files with end-of-file marks and odd line ends.
#include "scanner/scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/charset.h"
#include "common/console.h"
#include "scanner/plain_lines.h"
#include "tests/support/test_files.h"

namespace scanner {
namespace {

namespace fs = std::filesystem;

TEST(Scan, TagLinesHaveTheirFirstDotsAtTheFirstOrSecondByte) {
  struct Case {
    const char* line;
    bool tag;
  };
  const Case cases[] = {
      {"...Tag", true},        {" ...Tag", true},      {"x...", true},
      {"  ...not", false},     {"..", false},          {"", false},
      {"...", true},           {".....Clarke", true},  {"1...a way", true},
      {"a.b...c", false},      {"\n...lf first", true}, {". ..x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.tag, IsTagLine(c.line)) << '"' << c.line << '"';
}

class ScanFixture : public testing::Test {
 protected:

  // Scans the bytes and returns the records appended behind the header.
  std::string Collected(const std::string& bytes, std::size_t buffer) {
    std::ofstream(source_, std::ios::binary | std::ios::trunc) << bytes;
    return CollectedAsItStands(buffer);
  }

  // Scans SOURCE.TXT as it stands and returns the records behind the header.
  std::string CollectedAsItStands(std::size_t buffer,
                                  bool skip_plain_lines = true) {
    const std::string& source = source_;
    std::string collection_name = dir_ + "/PESQUIN.TXT";
    fs::remove(collection_name);
    common::Console::Setup setup;
    setup.plain_fd = -1;  // the screen is not looked at here
    setup.glyphs = common::GlyphsFor("UTF-8");
    common::Console console(std::move(setup));
    Collection::Options options;
    options.name = collection_name;
    options.buffer_size = buffer;
    Collection collection(options);
    appended_ = ScanFile(console, source, "SOURCE.TXT", collection, buffer,
                         skip_plain_lines);
    std::ifstream in(collection_name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::string all = s.str();
    std::size_t header = all.find("SOURCE.TXT\r\n\r\n");
    return header == std::string::npos ? "no header" : all.substr(header + 14);
  }

  test_support::TempDir scratch_;
  const std::string dir_ = scratch_.path();
  const std::string source_ = dir_ + "/SOURCE.TXT";
  std::int64_t appended_ = 0;
};

// Another process that appends tag lines to a file as soon as a reader
// first reads it, that is after the reader has taken its size.
class AppenderOnFirstRead {
 public:
  AppenderOnFirstRead(const std::string& name, const std::string& lines) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      int watch = ::inotify_init();
      bool ok = watch >= 0 && ::inotify_add_watch(watch, name.c_str(), IN_ACCESS) >= 0;
      char c = ok ? 'y' : 'n';
      if (::write(ready[1], &c, 1) != 1 || !ok) ::_exit(1);
      alignas(inotify_event) char event[sizeof(inotify_event) + 256];
      if (::read(watch, event, sizeof event) <= 0) ::_exit(1);
      int fd = ::open(name.c_str(), O_WRONLY | O_APPEND);
      bool written = fd >= 0 && ::write(fd, lines.data(), lines.size()) ==
                                    static_cast<ssize_t>(lines.size());
      ::_exit(written ? 0 : 1);
    }
    ::close(ready[1]);
    char c = 'n';
    ready_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1 && c == 'y';
    ::close(ready[0]);
  }
  // True when the other process ran and appended its lines.
  bool Appended() {
    int status = 0;
    if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) return false;
    pid_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  ~AppenderOnFirstRead() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

// The scan ends at the size the file had when it started: tag lines that
// another process appends meanwhile are left for the next run, whether
// plain lines are skipped many at a time or passed one by one.
TEST_F(ScanFixture, LinesAppendedDuringTheScanAreLeftForTheNextRun) {
  std::string bytes, expected;
  for (int i = 0; i < 60000; ++i) {
    bytes += std::string(120, 'p') + "\r\n";
    if (i % 100 == 99) {
      std::string tag = "...own " + std::to_string(i);
      bytes += tag + "\r\n";
      expected += tag + "\r\n";
    }
  }
  std::string appended;
  for (int i = 0; i < 20000; ++i) appended += "...appended " + std::to_string(i) + "\r\n";
  for (bool skip : {true, false}) {
    std::ofstream(source_, std::ios::binary | std::ios::trunc) << bytes;
    AppenderOnFirstRead appender(source_, appended);
    ASSERT_TRUE(appender.ready());
    EXPECT_EQ(expected, CollectedAsItStands(common::TextFile::kDefaultBufferSize, skip))
        << "skip " << skip;
    ASSERT_TRUE(appender.Appended());
    EXPECT_EQ(bytes.size() + appended.size(), fs::file_size(source_));
  }
}

TEST_F(ScanFixture, CollectsWhatTheLineRulesGive) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string records;
  };
  const std::string long_tag = "..." + std::string(100, 'L');
  const Case cases[] = {
      {"first line is a tag", "...uno\rdos\r", "...uno\r\n"},
      {"lone CR and CR LF", "a\r...b\r\n ...c\r  ...d\r", "...b\r\n ...c\r\n"},
      {"duplicates are stored once", "...x\r...x\r...y\r...x\r", "...x\r\n...y\r\n"},
      {"mark in the middle is stepped over", "...a\r..\x1A...b\r...c\r",
       "...a\r\n...b\r\n...c\r\n"},
      {"marks in a row", "...a\r\x1A\x1A\x1A...b\r", "...a\r\n...b\r\n"},
      {"text after a mark is a line of its own", "x\x1A...y\r", "...y\r\n"},
      {"mark at the very end", "...a\r\x1A", "...a\r\n"},
      {"long tag cut at 80", long_tag + "\r", long_tag.substr(0, 80) + "\r\n"},
      {"LF-only file is one long line", "...a\n...b\n", "...a\n...b\n\r\n"},
      {"no tag lines", "hola\rmundo\r", ""},
      {"empty file", "", ""},
  };
  // Line by line, and skipping plain lines with every block code.
  const BlockCode before = BlockCodeInUse();
  for (const Case& c : cases) {
    for (std::size_t buffer : {common::TextFile::kDosBufferSize,
                               common::TextFile::kDefaultBufferSize}) {
      std::ofstream(source_, std::ios::binary | std::ios::trunc) << c.bytes;
      EXPECT_EQ(c.records, CollectedAsItStands(buffer, false))
          << c.what << " (buffer " << buffer << ", line by line)";
      for (BlockCode code : UsableBlockCodes()) {
        UseBlockCode(code);
        EXPECT_EQ(c.records, CollectedAsItStands(buffer))
            << c.what << " (buffer " << buffer << ", block code " << static_cast<int>(code) << ")";
      }
      UseBlockCode(before);
    }
  }
}

TEST_F(ScanFixture, CountIncludesTheHeader) {
  Collected("...a\r...b\r...a\r", common::TextFile::kDefaultBufferSize);
  EXPECT_EQ(3, appended_);
  Collected("nada\r", common::TextFile::kDefaultBufferSize);
  EXPECT_EQ(1, appended_);
}

TEST_F(ScanFixture, FirstFlushComesWithTheNinetyNinthTag) {
  std::string name = dir_ + "/PESQUIN.TXT";
  Collection::Options options;
  options.name = name;
  Collection collection(options);
  TagBatch batch;
  BeginBatch(batch, collection, "FOO.JDT");
  for (int i = 1; i <= 98; ++i) AddLine(batch, common::LineText("..." + std::to_string(i)));
  EXPECT_FALSE(fs::exists(name));
  AddLine(batch, common::LineText("...99"));
  EXPECT_EQ(100, batch.appended);
  for (int i = 100; i <= 198; ++i) AddLine(batch, common::LineText("..." + std::to_string(i)));
  EXPECT_EQ(100, batch.appended);  // later batches wait for their hundredth
  AddLine(batch, common::LineText("...199"));
  EXPECT_EQ(200, batch.appended);
  AddLine(batch, common::LineText("...200"));
  EXPECT_EQ(200, batch.appended);
  EndBatch(batch);
  EXPECT_EQ(201, batch.appended);
  EXPECT_EQ(nullptr, batch.slots);
}

TEST(ScanHeader, IsCutAtEightyBytes) {
  common::LocalStamp now{{24, 12, 2026}, {10, 0, 0, 0}};
  struct Case {
    std::size_t name_length;
    std::string ending;
  };
  // 2 + 10 + 3 + 8 + 16 = 39 bytes before the name, 2 after it.
  const Case cases[] = {
      {39, std::string(39, 'N') + "\r\n"},
      {40, std::string(40, 'N') + "\r"},
      {41, std::string(41, 'N')},
      {45, std::string(41, 'N')},
  };
  for (const Case& c : cases) {
    std::string header = ScanHeader(now, std::string(c.name_length, 'N')).str();
    EXPECT_LE(header.size(), 80u);
    EXPECT_EQ("\r\n24/12/2026 - 10:00:00 - Scaned File: " + c.ending, header) << c.name_length;
  }
}

// A name with line ends, an end mark, an escape or DEL in it must neither
// split the header record nor reach a terminal that shows the file.
TEST(ScanHeader, ControlBytesOfTheNameBecomeQuestionMarks) {
  common::LocalStamp now{{24, 12, 2026}, {10, 0, 0, 0}};
  std::string name = std::string("X\r... INJECTED\n\x1A\x1B[2J\a\x7F\x01.JDT");
  EXPECT_EQ(
      "\r\n24/12/2026 - 10:00:00 - Scaned File: X?... "
      "INJECTED???[2J???.JDT\r\n",
      ScanHeader(now, name).str());
}

}  // namespace
}  // namespace scanner

namespace scanner {
namespace {

// The screen, the records and the count of one scan, lines skipped or not.
struct Outcome {
  std::string screen, records;
  std::int64_t count = 0;
};

class SkipFixture : public ScanFixture {
 protected:
  Outcome ScanOnce(const std::string& bytes, std::size_t buffer,
                   bool skip_plain, std::size_t read_ahead = 0) {
    std::string source = dir_ + "/SOURCE.TXT";
    std::string collection_name = dir_ + "/PESQUIN.TXT";
    std::string screen = dir_ + "/screen";
    fs::remove(collection_name);
    std::ofstream(source, std::ios::binary | std::ios::trunc) << bytes;
    int fd = ::open(screen.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    Outcome out;
    {
      common::Console::Setup setup;
      setup.terminal_fd = fd;
      setup.start_row = 10;
      setup.glyphs = common::GlyphsFor("UTF-8");
      common::Console console(std::move(setup));
      Collection::Options options;
      options.name = collection_name;
      Collection collection(options);
      out.count = ScanFile(console, source, "SOURCE.TXT", collection, buffer,
                           skip_plain, read_ahead);
    }
    ::close(fd);
    std::ifstream screen_in(screen, std::ios::binary),
        collection_in(collection_name, std::ios::binary);
    std::stringstream a, b;
    a << screen_in.rdbuf();
    b << collection_in.rdbuf();
    out.screen = a.str();
    std::string all = b.str();
    std::size_t header = all.find("SOURCE.TXT\r\n\r\n");
    out.records = header == std::string::npos ? all : all.substr(header);
    return out;
  }

  void ExpectSkippingChangesNothing(const std::string& bytes,
                                    std::size_t buffer,
                                    const std::string& what) {
    Outcome one = ScanOnce(bytes, buffer, false);
    // With every code the skip can pick, not only the one this processor
    // would get; and read ahead by threads, in small chunks so that there
    // are many hand-overs and chunk edges, with and without the skip, and in
    // chunks that hold more tag lines than the threads list for one.
    struct Way {
      int code;
      bool skip;
      std::size_t read_ahead;
    };
    std::vector<Way> ways;
    for (BlockCode code : UsableBlockCodes())
      ways.push_back({static_cast<int>(code), true, 0});
    ways.push_back({-1, true, 333});
    ways.push_back({-1, true, 1 << 16});
    ways.push_back({-1, false, 4096});
    for (const Way& way : ways) {
      CodeInUse use(way.code < 0 ? BlockCodeInUse() : static_cast<BlockCode>(way.code));
      Outcome skipped = ScanOnce(bytes, buffer, way.skip, way.read_ahead);
      std::string with = what + " (block code " + std::to_string(way.code) +
                         ", skip " + std::to_string(way.skip) +
                         ", read ahead " + std::to_string(way.read_ahead) + ")";
      ASSERT_EQ(one.screen, skipped.screen) << with << ": the screens differ";
      ASSERT_EQ(one.records, skipped.records)
          << with << ": the collections differ";
      ASSERT_EQ(one.count, skipped.count) << with;
    }
  }

  // Makes the skip use one code while it lives.
  class CodeInUse {
   public:
    explicit CodeInUse(BlockCode code) : before_(BlockCodeInUse()) {
      UseBlockCode(code);
    }
    ~CodeInUse() { UseBlockCode(before_); }

   private:
    BlockCode before_;
  };
};

// Runs of plain lines are skipped many at a time; the screen the
// terminal gets, the collection and the count must be those of one pass per
// line, over files that stress line ends, marks, dots and long lines.
TEST_F(SkipFixture, SkippingPlainLinesChangesNothing) {
  std::mt19937 rng(7);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  const char* pieces[] = {"\r", "\r\n", "\n", ".", "..", "...", " ...", "x...", "\x1A",
                          "abc", "hola mundo", "  ...no"};
  for (int round = 0; round < 300; ++round) {
    std::string bytes;
    int length = 200 + pick(6000);
    while (static_cast<int>(bytes.size()) < length) {
      int kind = pick(20);
      if (kind < 12) {
        bytes += pieces[kind];
      } else if (kind < 18) {
        bytes += std::string(1 + pick(60), 'a' + pick(3)) + (pick(4) ? "\r" : "\r\n");
      } else if (kind == 18) {
        bytes += std::string(90 + pick(200), 'L') + "\r";
      } else {
        bytes += "...tag " + std::to_string(pick(30)) + "\r";
      }
    }
    // Files mostly of plain lines, with few marks, as message bases are.
    if (round % 3 == 0) {
      for (char& c : bytes) {
        if (c == '\x1A') c = 'z';
      }
    }
    std::size_t buffer = round % 4 == 0 ? 1000 : common::TextFile::kDefaultBufferSize;
    ExpectSkippingChangesNothing(bytes, buffer,
                                 "round " + std::to_string(round));
    if (HasFatalFailure()) return;
  }
}

// Blocks of 64 bytes are looked at whole; a tag line, a mark or a cut by a
// mark may fall at any offset of a block, of a buffer, and of a cell.
TEST_F(SkipFixture, TagLinesAndMarksAtEveryOffset) {
  const char* shapes[] = {"...tag\r",      " ...tag\r\n",  "\r...tag\r",
                          "x\x1A...tag\r", "...t\x1A" "ag\r", "\x1A\x1A ...tag\r",
                          "..\r",          "a...b\r",      "\r\n\n...lf\r"};
  // Tag lines as long as the text kept and longer, with dots and a mark
  // past the part kept: the skip goes on behind the text it took.
  const std::string long_shapes[] = {
      "..." + std::string(77, 'x') + "\r\n",
      " ..." + std::string(90, 'y') + "...\x1A" + "z\r",
  };
  std::vector<std::string> all(std::begin(shapes), std::end(shapes));
  all.insert(all.end(), std::begin(long_shapes), std::end(long_shapes));
  for (const std::string& shape : all) {
    for (int offset = 0; offset < 140; ++offset) {
      std::string bytes = std::string(offset, 'p') + "\r";
      // Long enough that some lines fall in later cells and buffers.
      for (int k = 0; k < 40; ++k)
        bytes += std::string(k % 7, 'q') + shape + "plain\r";
      for (std::size_t buffer :
           {std::size_t{200}, common::TextFile::kDefaultBufferSize}) {
        ExpectSkippingChangesNothing(
            bytes, buffer,
            std::string("offset ") + std::to_string(offset) + " of " +
                testing::PrintToString(shape));
        if (HasFatalFailure()) return;
      }
    }
  }
}

// A mark whose line lies within the cell drawn last is stepped over within
// the skip: the pass in front of it and the one that steps over it stand at
// the mark, the line behind it is read from the byte behind it. In files of
// a few bytes a cell, a pass one byte off, or one that should have drawn
// the next cell, shows on the screen.
TEST_F(SkipFixture, MarksAtTheEdgesOfCellsChangeNothing) {
  std::mt19937 rng(11);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  const char* pieces[] = {"\x1A", "\x1A", "\r", "\r\n", "\n", "...t", " ...u", "ab", "\x1A\x1A",
                          "...v\x1Aw", "c"};
  for (int round = 0; round < 1500; ++round) {
    std::string bytes;
    const int length = 20 + pick(140);
    while (static_cast<int>(bytes.size()) < length) bytes += pieces[pick(std::size(pieces))];
    ExpectSkippingChangesNothing(bytes, common::TextFile::kDefaultBufferSize,
                                 "round " + std::to_string(round) + ": " +
                                     testing::PrintToString(bytes));
    if (HasFatalFailure()) return;
  }
}

// Runs of end-of-file marks are passed many at a time: the terminal's
// screen, the collection and the count stay those of two passes per mark.
TEST_F(SkipFixture, RunsOfMarksChangeNothing) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  const std::string marks(300000, '\x1A');
  std::string dense;
  for (int i = 0; i < 3000; ++i) dense += (i % 100 ? " ...t" : "\x1A...m") + std::to_string(i) + "\r";
  const Case cases[] = {
      {"one mark", "\x1A"},
      {"a file of marks only, small", std::string(7, '\x1A')},
      {"a file of marks only, longer than the buffer", marks},
      {"marks between tag lines", "...a\r" + std::string(2500, '\x1A') +
                                      "...b\r\n" + std::string(3, '\x1A') +
                                      " ...c\r"},
      {"marks at the end", "...a\r\n" + std::string(4000, '\x1A')},
      {"marks right after a lone CR, then LF",
       "...a\r" + std::string(1200, '\x1A') + "\n...b\r"},
      {"more tag lines and marks in a chunk than are listed for it", dense},
  };
  for (const Case& c : cases) {
    for (std::size_t buffer :
         {std::size_t{1000}, common::TextFile::kDefaultBufferSize}) {
      ExpectSkippingChangesNothing(
          c.bytes, buffer,
          std::string(c.what) + " (buffer " + std::to_string(buffer) + ")");
    }
  }
}

// The tag lines the reading threads list are merged under the hash they
// took: a second scan of the same file into the collection the first one
// filled, whose records the index hashes as it reads them, finds every
// line there and appends its header only. Lines of every length the hash
// reads in its own way, cut at 80 bytes, cut by a mark, in chunks listed
// whole, in part, and behind a line that crosses a chunk's edge.
TEST_F(SkipFixture, ASecondScanAppendsOnlyItsHeader) {
  std::string bytes;
  for (int i = 0; i < 20000; ++i) {
    const std::string tag = "..." + std::string(i % 97, 'a' + i % 5) + std::to_string(i % 3000);
    bytes += (i % 3 ? "" : " ") + tag + (i % 11 ? "\r" : "\r\n");
    if (i % 50 == 0) bytes += std::string(i % 700, 'p') + "\r";
    if (i % 997 == 0) bytes += "...cut \x1A by a mark\r";
  }
  struct Way {
    std::size_t buffer, read_ahead;
  };
  const Way ways[] = {{1000, 333}, {1000, 4096}, {1000, 1 << 16},
                      {common::TextFile::kDefaultBufferSize, ReadAhead::kDefaultBufferBytes}};
  const std::string collection_name = dir_ + "/PESQUIN.TXT";
  for (const Way& way : ways) {
    const std::string with = "buffer " + std::to_string(way.buffer) + ", read ahead " +
                             std::to_string(way.read_ahead);
    Outcome first = ScanOnce(bytes, way.buffer, true, way.read_ahead);
    ASSERT_GT(first.count, 3000) << with;
    const std::string stored = test_support::ReadFile(collection_name);
    common::Console::Setup setup;
    setup.plain_fd = -1;
    setup.glyphs = common::GlyphsFor("UTF-8");
    common::Console console(std::move(setup));
    Collection::Options options;
    options.name = collection_name;
    Collection collection(options);
    EXPECT_EQ(1, ScanFile(console, source_, "SOURCE.TXT", collection, way.buffer, true,
                          way.read_ahead)) << with;
    const std::string again = test_support::ReadFile(collection_name);
    EXPECT_EQ(stored, again.substr(0, stored.size())) << with;
    EXPECT_EQ(std::string::npos, again.find("\r\n...", again.rfind("SOURCE.TXT"))) << with;
  }
}

}  // namespace
}  // namespace scanner
