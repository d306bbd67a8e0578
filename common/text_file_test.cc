// text_file_test.cc: the DOS line rules, positions, the end-mark rule of
// appending and the failure stop, byte by byte, with the 128-byte buffer
// and with the large one.
#include "common/text_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_files.h"

#include "common/failure.h"

namespace common {
namespace {

namespace fs = std::filesystem;

using test_support::TempDir;
using test_support::WriteFile;
using test_support::ReadFile;

// Reads a file the way the collection is read back: while not at the end,
// note the position, read up to `max` bytes, skip the rest of the line.
std::string Lines(const std::string& path, std::size_t max, std::size_t buffer) {
  TextFile file(buffer);
  file.OpenReadWhole(path);
  std::string out;
  int guard = 0;
  // The guard ends the loop after 9999 rounds, so a reader that stops advancing yields a wrong
  // string to compare and not a test that hangs.
  while (!file.AtEnd() && ++guard < 10000) {
    out += std::to_string(file.TextPos()) + ":";
    char text[255];
    out += std::string(text, file.ReadText(text, max));
    file.SkipLine();
    out += "|";
  }
  out += "end@" + std::to_string(file.TextPos());
  file.Close();
  return out;
}

const std::size_t kBuffers[] = {TextFile::kDosBufferSize, TextFile::kDefaultBufferSize};

TEST(TextFile, LinesFollowDosRulesWhateverTheBufferSize) {
  const std::string long300 = std::string(300, 'x');
  // The letters take offsets 0 to 126 and the CR 127. The LF at 128 comes only with the next
  // refill of a 128-byte buffer and must still count as part of the line end, so "b" starts at
  // 129.
  const std::string at127 = std::string(127, 'a');  // CR falls on the buffer's edge
  struct Case {
    const char* what;
    std::string bytes;
    std::size_t max;
    std::string expected;
  };
  // Literals are split behind \x1A because a hex escape takes in every hex digit that follows.
  // With `max` 3 the lone LF case delivers "ab\n"; SkipLine then finds no CR and passes the rest,
  // up to 8.
  const Case cases[] = {
      {"CR LF lines", "ab\r\ncd\r\n", 80, "0:ab|4:cd|end@8"},
      {"lone CR lines", "ab\rcd\r", 80, "0:ab|3:cd|end@6"},
      {"lone LF is an ordinary byte", "ab\ncd\nef", 3, "0:ab\n|end@8"},
      {"last line without a line end", "ab\r\ncd", 80, "0:ab|4:cd|end@6"},
      {"CR LF LF: the second LF starts a line", "a\r\n\nb\r", 80, "0:a|3:\nb|end@6"},
      {"empty lines count", "\r\n\r\nx", 80, "0:|2:|4:x|end@5"},
      {"mark in the middle stops reading", "ab\r\ncd\x1A" "ef\r\n", 80, "0:ab|4:cd|end@6"},
      {"mark right after a line end", "ab\r\n\x1A" "cd", 80, "0:ab|end@4"},
      {"mark after a lone CR", "ab\r\x1A\n", 80, "0:ab|end@3"},
      {"mark first", "\x1A" "ab", 80, "end@0"},
      {"line cut at max, rest skipped", long300 + "\r\nz", 80,
       "0:" + std::string(80, 'x') + "|302:z|end@303"},
      {"line cut at 255", long300 + "\r", 255, "0:" + std::string(255, 'x') + "|end@301"},
      {"CR at the buffer's edge, LF after it", at127 + "\r\nb\r\n", 255,
       "0:" + at127 + "|129:b|end@132"},
      {"LF only file is one line", "a\nb\nc\n", 80, "0:a\nb\nc\n|end@6"},
      {"empty file", "", 80, "end@0"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    WriteFile(dir.File("in"), c.bytes);
    for (std::size_t buffer : kBuffers) {
      EXPECT_EQ(c.expected, Lines(dir.File("in"), c.max, buffer))
          << c.what << " (buffer " << buffer << ")";
    }
  }
}

TEST(TextFile, InFrontOfAMarkNothingMovesUntilSeekedPast) {
  TempDir dir;
  // Offsets 0 to 199 hold letters, 200 and 201 the marks, 202 to 205 "tail" and 206 the CR, 207
  // bytes in all. With the 128-byte buffer the marks arrive in a later refill.
  WriteFile(dir.File("in"), std::string(200, 'a') + "\x1A\x1A" + "tail\r");
  for (std::size_t buffer : kBuffers) {
    TextFile file(buffer);
    file.OpenReadWhole(dir.File("in"));
    EXPECT_EQ(0, file.TextPos());
    EXPECT_EQ(207, file.TextSize());
    EXPECT_EQ(200u, file.ReadText<255>().size());
    file.SkipLine();
    EXPECT_EQ(200, file.TextPos());
    EXPECT_TRUE(file.AtEnd());
    EXPECT_EQ(0u, file.ReadText<80>().size());
    file.SkipLine();
    EXPECT_EQ(200, file.TextPos()) << "buffer " << buffer;
    // 201 is the second mark, so the file is at its end again; only 202 lets reading go on.
    file.TextSeek(201);
    EXPECT_TRUE(file.AtEnd());
    file.TextSeek(202);
    EXPECT_FALSE(file.AtEnd());
    EXPECT_EQ("tail", file.ReadText<80>().str());
    file.SkipLine();
    EXPECT_EQ(207, file.TextPos());
    EXPECT_TRUE(file.AtEnd());
    file.Close();
  }
}

// Read system calls this process has made so far.
long ReadCalls() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long value = 0;
  // Each line is a key with its colon and a number, so one pair of extractions takes one line. A
  // result of -1 tells the caller that the count could not be had.
  while (io >> key >> value) {
    if (key == "syscr:") return value;
  }
  return -1;
}

TEST(TextFile, SeekingWithinTheBufferReadsNothingAgainAndLandsExactly) {
  TempDir dir;
  std::string bytes;
  // Neighbouring bytes differ, so a seek that lands one off is noticed. So do bytes 1000 apart:
  // offset 0 holds 'a', offset 1000 holds 'l' (1000 % 23 = 11).
  for (int i = 0; i < 3000; ++i) bytes += static_cast<char>('a' + i % 23);
  WriteFile(dir.File("in"), bytes);
  const std::int64_t size = static_cast<std::int64_t>(bytes.size());
  for (std::size_t buffer : {std::size_t{1000}, TextFile::kDefaultBufferSize}) {
    TextFile file(buffer);
    file.OpenReadWhole(dir.File("in"));
    EXPECT_EQ(1u, file.ReadText<1>().size());  // the buffer is filled
    const long first = ReadCalls();
    // Each look reads the file under /proc and so raises the next count. If two looks show 10 and
    // then 12, `own` is 2 and `before` is 12, and a third look must show 14 when the seeks read
    // nothing.
    const long own = ReadCalls() - first;  // the look at the count reads too
    const long before = first + own;
    // Forward, backward, to the buffer's last byte and just past it.
    const std::int64_t held_end =
        std::min<std::int64_t>(static_cast<std::int64_t>(buffer), size);
    for (std::int64_t to : {std::int64_t{5}, std::int64_t{2}, held_end - 1,
                            held_end, std::int64_t{0}}) {
      file.TextSeek(to);
      EXPECT_EQ(to, file.TextPos());
      // At held_end only the position is checked: a read there would need a refill and spoil the
      // count.
      if (to < held_end) {
        EXPECT_EQ(bytes[static_cast<std::size_t>(to)],
                  file.ReadText<1>().view()[0])
            << to;
      }
    }
    // `first` is -1 where the count could not be read; only positions and bytes are checked then.
    if (first >= 0) {
      EXPECT_EQ(before + own, ReadCalls()) << "buffer " << buffer;
    }
    // Outside the buffer it reads from the new place.
    for (std::int64_t to : {size - 1, std::int64_t{1}, size / 2}) {
      file.TextSeek(to);
      EXPECT_EQ(to, file.TextPos());
      EXPECT_EQ(bytes[static_cast<std::size_t>(to)],
                file.ReadText<1>().view()[0])
          << to;
    }
    file.Close();
  }
}

int FailureOf(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const FailureStop& stop) {
    return stop.number;
  }
  return 0;
}

TEST(TextFile, FailuresStopWithTheirNumbers) {
  TempDir dir;
  fs::create_directory(dir.File("sub"));
  WriteFile(dir.File("ok"), "x");
  struct Case {
    const char* what;
    std::function<void()> operation;
    int number;
  };
  // A path that breaks off at a directory, be it missing or a plain file, gives 3; a missing last
  // name gives 2. The directory case also calls AtEnd, so the number may come from the open or
  // from the first read.
  const Case cases[] = {
      {"missing file", [&] { TextFile f; f.OpenReadWhole(dir.File("none")); }, 2},
      {"missing directory", [&] { TextFile f; f.OpenReadWhole(dir.File("nodir/none")); }, 3},
      {"file used as a directory", [&] { TextFile f; f.OpenReadWhole(dir.File("ok/x")); }, 3},
      {"directory read", [&] { TextFile f; f.OpenReadWhole(dir.File("sub")); f.AtEnd(); }, 5},
  };
  for (const Case& c : cases) EXPECT_EQ(c.number, FailureOf(c.operation)) << c.what;
}

TEST(TextFile, FailureNamesTheCallersLine) {
  TempDir dir;
  int line = 0;
  try {
    TextFile f;
    // `where` defaults to the place of the call, so the call must stay on the very next line:
    // anything put between the two shifts it and the comparison fails.
    line = __LINE__ + 1;
    f.OpenReadWhole(dir.File("none"));
  } catch (const FailureStop& stop) {
    EXPECT_EQ(static_cast<unsigned>(line), stop.where.line());
    EXPECT_NE(std::string(stop.where.file_name()).find("text_file_test.cc"), std::string::npos);
  }
  EXPECT_NE(0, line);
}

}  // namespace
}  // namespace common
