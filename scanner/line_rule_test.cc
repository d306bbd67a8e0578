// line_rule_test.cc: every reader that splits text into lines (the text
// file read line by line, the index's splitter fed in pieces, the chunks of
// a file split at once) splits the same bytes into the same lines, each
// checked against the lines written out here, so that a change to the one
// rule they share shows in every one of them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/text_file.h"
#include "scanner/dos_lines.h"
#include "scanner/file_part.h"
#include "tests/support/test_files.h"

namespace scanner {
namespace {

struct Case {
  const char* what;
  std::string bytes;
  std::string ended;  // the lines with a line end, "offset:text|..."
  std::string last;   // the last line, when it has no line end
  std::int64_t stop;  // where reading the whole file stops
};

const Case kCases[] = {
    {"CR LF lines", "ab\r\ncd\r\n", "0:ab|4:cd|", "", 8},
    {"lone CR lines", "ab\rcd\r", "0:ab|3:cd|", "", 6},
    {"a lone LF is an ordinary byte", "ab\ncd\nef", "", "ab\ncd\nef", 8},
    {"last line without a line end", "ab\r\ncd", "0:ab|", "cd", 6},
    {"CR LF LF: the second LF starts a line", "a\r\n\nb\r", "0:a|3:\nb|", "", 6},
    {"empty lines", "\r\n\r\nx", "0:|2:|", "x", 5},
    {"CR, CR LF, LF CR", "\r\r\n\n\r", "0:|1:|3:\n|", "", 5},
    {"an LF in front of CR LF", "x\n\r\n", "0:x\n|", "", 4},
    {"a mark stops reading", "ab\r\ncd\x1A" "ef\r\n", "0:ab|", "cd", 6},
    {"a mark after a lone CR, then LF", "ab\r\x1A\n", "0:ab|", "", 3},
    {"a mark first", "\x1A" "ab\r", "", "", 0},
};

// "offset:text|" for each line.
std::string Listed(std::int64_t offset, std::string_view text) {
  return std::to_string(offset) + ":" + std::string(text) + "|";
}

TEST(LineRule, TheTextFileReadsTheLinesWrittenOut) {
  test_support::TempDir dir;
  for (const Case& c : kCases) {
    ASSERT_TRUE(test_support::WriteFile(dir.File("f"), c.bytes));
    for (std::size_t buffer : {std::size_t{1}, std::size_t{3}, common::TextFile::kDefaultBufferSize}) {
      common::TextFile file(buffer);
      file.OpenReadWhole(dir.File("f"));
      std::string lines;
      while (!file.AtEnd()) {
        const std::int64_t at = file.TextPos();
        lines += Listed(at, file.ReadLine(80));
      }
      const std::string expected =
          c.ended + (c.last.empty() ? "" : Listed(c.stop - static_cast<std::int64_t>(c.last.size()), c.last));
      EXPECT_EQ(expected, lines) << c.what << " (buffer " << buffer << ")";
      EXPECT_EQ(c.stop, file.TextPos()) << c.what;
      file.Close();
    }
  }
}

TEST(LineRule, TheSplitterFedInPiecesGivesTheLinesWrittenOut) {
  for (const Case& c : kCases) {
    const std::string whole = c.bytes.substr(0, static_cast<std::size_t>(c.stop));
    for (std::size_t piece = 1; piece <= whole.size() + 1; ++piece) {
      DosLines<80> lines;
      std::string ended;
      for (std::size_t at = 0; at < whole.size(); at += piece) {
        lines.Feed(
            std::string_view(whole).substr(at, piece), static_cast<std::int64_t>(at),
            [&](std::int64_t offset, std::string_view text, bool) { ended += Listed(offset, text); },
            [] { return false; });
      }
      EXPECT_EQ(c.ended, ended) << c.what << " (pieces of " << piece << ")";
      EXPECT_EQ(c.last, lines.Unfinished()) << c.what << " (pieces of " << piece << ")";
    }
  }
}

TEST(LineRule, TheChunksOfAFileSplitOnTheirOwnGiveTheLinesWrittenOut) {
  for (const Case& c : kCases) {
    // Each chunk with up to 82 bytes in front of it, as the reader gives
    // them, and 64 bytes that may be read behind it.
    const std::string padded = c.bytes + std::string(64, '\0');
    for (std::size_t chunk = 1; chunk <= 4; ++chunk) {
      std::string ended;
      PartEnd end;
      for (std::size_t at = 0; at < c.bytes.size(); at += chunk) {
        const std::size_t front = std::min<std::size_t>(at, 82);
        end = TakeChunkLines(padded.data() + at - front, front, std::min(chunk, c.bytes.size() - at),
                             static_cast<std::int64_t>(at), 80, [&](std::string_view text, std::int64_t offset) {
                               ended += Listed(offset, text);
                             });
        if (end.how != PartEnd::How::kPartEnd) break;
      }
      const std::string with = std::string(c.what) + " (chunks of " + std::to_string(chunk) + ")";
      EXPECT_EQ(c.ended, ended) << with;
      EXPECT_EQ(c.stop, end.how == PartEnd::How::kMark ? end.stop : static_cast<std::int64_t>(c.bytes.size()))
          << with;
    }
  }
}

}  // namespace
}  // namespace scanner
