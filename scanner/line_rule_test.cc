// line_rule_test.cc: every reader that splits text into lines (the text
// file read line by line, the index's splitter fed in pieces, the chunks of
// a file split at once) splits the same bytes into the same lines, each
// checked against the lines written out here, so that a change to the one
// rule they share shows in every one of them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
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


// Bytes drawn from a few letters, line ends and marks, so that lines, line
// ends, LF after CR, CR-only lines and marks meet in every order.
struct Drawn {
  std::uint32_t state;
  std::size_t Pick(std::size_t n) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % n;
  }
  std::string Bytes(std::size_t n) {
    std::string bytes;
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t r = Pick(40);
      bytes += r < 12 ? 'a' : r < 20 ? 'b' : r < 30 ? '\r' : r < 38 ? '\n' : r < 39 ? 'x' : '\x1A';
    }
    return bytes;
  }
};

TEST(LineRule, EveryFormOfTheScanForATextsEndFindsTheSameEnds) {
  // Each form the processor runs, against the plain one, over drawn bytes
  // at every start and end of the range, so that ends and marks fall at
  // each place in a block of 64, in front of a range's end and behind it.
  using Next = std::size_t (*)(const char*, std::size_t, std::size_t, TextEnd);
  std::vector<std::pair<const char*, Next>> forms = {{"chosen", NextTextEnd}};
#if defined(MOVRI_BYTE_MASK_SSE2)
  forms.emplace_back("SSE2", NextTextEndSse2);
#endif
#if defined(MOVRI_FILE_PART_X86)
  if (HasAvx512()) forms.emplace_back("AVX-512", NextTextEndAvx512);
#endif
  int ends = 0, marks = 0;
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    Drawn drawn{seed};
    std::string bytes = drawn.Bytes(200) + std::string(64, '\r');
    // Marks are rare in the draw; half the files have none.
    if (seed % 2 == 0) std::replace(bytes.begin(), bytes.end(), '\x1A', 'x');
    auto pick = [&] { return "ab\n"[drawn.Pick(3)]; };
    const TextEnd end{pick(), 1 + drawn.Pick(4), pick(), 1 + drawn.Pick(6), pick()};
    const char* p = bytes.data() + 8;
    for (std::size_t from = 0; from < 130; from += 1 + drawn.Pick(3)) {
      for (std::size_t to = from; to <= 190; to += 1 + drawn.Pick(5)) {
        const std::size_t want = NextTextEndPlain(p, from, to, end);
        (want < to && p[want] == '\x1A' ? marks : ends) += want < to;
        for (const auto& [name, next] : forms)
          ASSERT_EQ(want, next(p, from, to, end)) << name << ", seed " << seed << ", " << from << " to " << to;
      }
    }
  }
  EXPECT_GT(ends, 1000);
  EXPECT_GT(marks, 1000);
}

TEST(LineRule, AProbeFindsTheFirstOfEachTextAsTheChunksSplitMeetIt) {
  // Texts looked for in chunks, checked against the first line that is
  // each, as splitting the same chunks meets them: at a chunk's edges,
  // behind the LF of a CR LF, on CR-only lines, a text beside its own
  // prefix, near a mark; at the file's start and 8 GiB into it.
  constexpr std::size_t kLongest = 80;
  int found = 0;
  for (std::uint32_t seed = 1; seed <= 400; ++seed) {
    Drawn drawn{seed};
    const std::string bytes = drawn.Bytes(8 + drawn.Pick(120));
    // Texts from the lines the file holds, their prefixes, and ones it
    // may not hold, at most four.
    std::vector<std::string> lines;
    const std::string padded = bytes + std::string(64, '\0');
    TakeChunkLines(padded.data(), 0, bytes.size(), 0, kLongest, [&](std::string_view text, std::int64_t) {
      if (!text.empty() && text.find('\r') == std::string_view::npos) lines.emplace_back(text);
    });
    std::vector<std::string> texts;
    for (std::size_t k = 0, n = 1 + drawn.Pick(4); k < n; ++k) {
      std::string text = lines.empty() || drawn.Pick(4) == 0 ? drawn.Bytes(1 + drawn.Pick(4))
                                                                 : lines[drawn.Pick(lines.size())];
      if (text.size() > 1 && drawn.Pick(3) == 0) text.resize(1 + drawn.Pick(text.size() - 1));
      if (text.find_first_of("\r\x1A") != std::string::npos) continue;
      if (std::find(texts.begin(), texts.end(), text) == texts.end()) texts.push_back(text);
    }
    const std::vector<std::string_view> sought(texts.begin(), texts.end());
    for (const std::int64_t base : {std::int64_t{0}, std::int64_t{8} << 30}) {
      // 8 GiB in, the file is held behind bytes with no line end. Behind
      // it, line ends that are not the file's, as a reused buffer holds.
      const std::string held =
          (base == 0 ? "" : std::string(kLongest + 2, 'y')) + bytes + std::string(64, '\r');
      const std::size_t lead = base == 0 ? 0 : kLongest + 2;
      for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}, std::size_t{16},
                                std::size_t{17}, std::size_t{64}, std::size_t{1000}}) {
        std::vector<std::int64_t> split(texts.size(), -1), probed(texts.size(), -1);
        PartEnd split_end, probed_end;
        for (std::size_t at = 0; at < bytes.size(); at += chunk) {
          const std::size_t front = std::min(lead + at, kLongest + 2);
          const char* from = held.data() + lead + at - front;
          const std::size_t count = std::min(chunk, bytes.size() - at);
          const std::int64_t offset = base + static_cast<std::int64_t>(at);
          split_end = TakeChunkLines(from, front, count, offset, kLongest, [&](std::string_view text, std::int64_t o) {
            for (std::size_t t = 0; t < texts.size(); ++t) {
              if (split[t] < 0 && text == texts[t]) split[t] = o;
            }
          });
          std::vector<std::string_view> left;
          for (std::size_t t = 0; t < texts.size(); ++t) {
            if (probed[t] < 0) left.push_back(sought[t]);
          }
          probed_end = FindChunkTexts(from, front, count, offset, left, [&](std::size_t t, std::int64_t o) {
            const std::size_t number = static_cast<std::size_t>(
                std::find(sought.begin(), sought.end(), left[t]) - sought.begin());
            EXPECT_LT(probed[number], 0) << "seed " << seed << ": found twice";
            probed[number] = o;
          });
          const std::string with = "seed " + std::to_string(seed) + ", base " + std::to_string(base) +
                                   ", chunks of " + std::to_string(chunk) + ", at " + std::to_string(at);
          ASSERT_EQ(split_end.how, probed_end.how) << with;
          ASSERT_EQ(split_end.stop, probed_end.stop) << with;
          ASSERT_EQ(split_end.last_return, probed_end.last_return) << with;
          if (split_end.how != PartEnd::How::kPartEnd) break;
        }
        EXPECT_EQ(split, probed) << "seed " << seed << ", base " << base << ", chunks of " << chunk;
        found += static_cast<int>(std::count_if(split.begin(), split.end(), [](std::int64_t o) { return o >= 0; }));
      }
    }
  }
  // The draw finds texts, not only misses.
  EXPECT_GT(found, 1000);
}

}  // namespace
}  // namespace scanner
