// progress_bar_test.cc: the bar's columns, its percentages, and which cells
// a run of passes leaves filled.
#include "scanner/progress_bar.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <limits>
#include <string>
#include <vector>

#include "common/charset.h"
#include "common/console.h"
#include "tests/support/test_files.h"

namespace scanner {
namespace {

TEST(ProgressBar, ColumnsByBandsOfFive) {
  struct Case {
    std::int64_t percent;
    int column;
  };
  // Both sides of several band edges (5 and 6, 10 and 11, 95 and 96), and one value beyond each
  // end of the range.
  const Case cases[] = {{0, 37},  {1, 37},   {5, 37},  {6, 38},  {10, 38},
                        {11, 39}, {33, 43},  {66, 50}, {91, 55}, {95, 55},
                        {96, 56}, {100, 56}, {-1, 0},  {101, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(c.column, ProgressColumn(c.percent)) << c.percent;
}

TEST(ProgressBar, PercentIsExactForAnySize) {
  const std::int64_t big = std::numeric_limits<std::int64_t>::max();
  // 100 times this position does not fit in 64 bits, so the product must be made in a wider type.
  EXPECT_EQ(100, Percent(big, big));
  // The largest 64-bit value is odd, so its half is rounded down and lies just under 50 percent.
  EXPECT_EQ(49, Percent(big / 2, big));
  EXPECT_EQ(33, Percent(1, 3));
  EXPECT_EQ(66, Percent(2, 3));
  EXPECT_EQ(0, Percent(0, 7));
}

// The bar row as plain mode writes it out, after showing the positions.
std::string BarAfter(std::int64_t size,
                     const std::vector<std::int64_t>& positions) {
  test_support::TempDir dir;
  std::string out = dir.File("screen");
  int fd = ::open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  {
    // This block ends the bar and then the console before the file is read back. The bar must go
    // first, as its destructor still calls the console to release the row.
    common::Console::Setup setup;
    setup.plain_fd = fd;
    setup.glyphs = common::GlyphsFor("UTF-8");
    common::Console console(std::move(setup));
    ProgressBar bar(console, size);
    bar.WriteBarLine();
    for (std::int64_t p : positions) bar.Show(p);
    console.WriteOut();
  }
  ::close(fd);
  std::string screen = test_support::ReadFile(out);
  // Only the bar's own row is compared, without its line end.
  return screen.substr(0, screen.find('\n'));
}

// The bar row with the given columns filled.
std::string BarWith(const std::vector<int>& columns) {
  // Spelled out again, since the head in progress_bar.cc is private to that file; a change there
  // must be made here too.
  std::string row = " Total revisado del archivo:     0% ";
  for (int column = 37; column <= 56; ++column) {
    bool filled = false;
    for (int c : columns) filled = filled || c == column;
    // The UTF-8 forms of kFilledCell and kShadedCell, as BarAfter asks for UTF-8 glyphs.
    row += filled ? "\u2588" : "\u2592";
  }
  return row + " 100%";
}

TEST(ProgressBar, EachPassFillsOnlyTheCellOfItsOwnBand) {
  struct Case {
    const char* what;
    std::int64_t size;
    std::vector<std::int64_t> positions;
    std::vector<int> columns;
  };
  // With size 99, position 33 is 33%, column 37 + 32 / 5 = 43; the cells jumped over stay shaded.
  // In the huge file a quarter of the maximum is just under half the size, so 49% and column 46,
  // not 50%.
  const Case cases[] = {
      {"three lines of equal length", 99, {0, 33, 66, 99}, {37, 43, 50, 56}},
      {"one long line jumps over bands", 100, {0, 100}, {37, 56}},
      {"the last position of a band and the first of the next",
       100,
       {5, 6},
       {37, 38}},
      {"a huge file",
       std::numeric_limits<std::int64_t>::max() / 2,
       {0, std::numeric_limits<std::int64_t>::max() / 4},
       {37, 46}},
      {"passes in one band fill it once", 1000, {0, 1, 2, 3, 60, 61}, {37, 38}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(BarWith(c.columns), BarAfter(c.size, c.positions)) << c.what;
}

TEST(ProgressBar, NextCellStartIsTheFirstPositionOfTheNextBand) {
  common::Console::Setup setup;
  setup.plain_fd = -1;
  setup.glyphs = common::GlyphsFor("UTF-8");
  common::Console console(std::move(setup));
  // Not a multiple of 100, so band starts fall between whole positions and must be rounded up.
  const std::int64_t size = 1234567;
  ProgressBar bar(console, size);
  bar.WriteBarLine();
  // Goes from band start to band start, so each Show draws a new cell.
  for (std::int64_t p = 0; p < size; p = bar.NextCellStart()) {
    bar.Show(p);
    EXPECT_TRUE(bar.OnDrawnCell());
    std::int64_t next = bar.NextCellStart();
    if (ProgressColumn(Percent(p, size)) == 56) {
      EXPECT_EQ(std::numeric_limits<std::int64_t>::max(),
                next);  // no band follows
      // The last cell has no next start to compare, and the maximum less one would be no position
      // of this file.
      break;
    }
    EXPECT_NE(ProgressColumn(Percent(next, size)),
              ProgressColumn(Percent(p, size)))
        << p;
    // Together with the check above this pins the start exactly: the position before it is still
    // in the old band.
    EXPECT_EQ(ProgressColumn(Percent(next - 1, size)),
              ProgressColumn(Percent(p, size)))
        << p;
  }
}

}  // namespace
}  // namespace scanner
