// progress_bar.cc: the bar line and its cells.
#include "scanner/progress_bar.h"

#include <string>
#include <string_view>

#include "common/console.h"

namespace scanner {
namespace {

constexpr std::string_view kBarHead = " Total revisado del archivo:     0% ";
// Columns count from 1: the 36 characters of the head put the first cell in column 37.
static_assert(kBarHead.size() + 1 == kFirstBarColumn);

}  // namespace

int ProgressColumn(std::int64_t percent) {
  if (percent < 0 || percent > 100) return 0;
  if (percent <= 5) return kFirstBarColumn;
  // 6 gives 37 + 5 / 5 = 38, and 100 gives 37 + 99 / 5 = 56.
  return static_cast<int>(kFirstBarColumn + (percent - 1) / 5);
}

std::int64_t Percent(std::int64_t position, std::int64_t size) {
  return static_cast<std::int64_t>(static_cast<__int128>(position) * 100 /
                                   size);
}

ProgressBar::~ProgressBar() {
  if (row_ != 0) console_.ReleaseRows();
}

void ProgressBar::WriteBarLine() {
  // Hidden from the start of the run already, but where the keyboard fed a
  // pipe to the scan: it was shown for the typing until here.
  console_.HideCursor();
  console_.HoldRowsFrom(console_.CursorRow());
  std::string bar(kBarHead);
  bar.append(kBarCells, kShadedCell);
  bar += " 100%";
  console_.WriteText(bar);
  console_.LineEnd();
  row_ = console_.CursorRow() - 1;  // also when the line end scrolled
}

std::int64_t ProgressBar::StartOf(std::int64_t p) const {
  __int128 product = static_cast<__int128>(p) * size_;
  // Rounds up: of 1234567 positions 6% begins at 74075, since 74074 still gives 5.
  return static_cast<std::int64_t>((product + 99) / 100);
}

std::int64_t ProgressBar::StartOfCellAfter(int column) const {
  if (column >= kFirstBarColumn + kBarCells - 1) return std::numeric_limits<std::int64_t>::max();
  return StartOf(5 * (column - kFirstBarColumn) + 6);
}

void ProgressBar::Show(std::int64_t position) {
  if (position >= percent_end_ || position < percent_start_) {
    percent_ = Percent(position, size_);
    percent_start_ = StartOf(percent_);
    percent_end_ = StartOf(percent_ + 1);
  }
  shown_column_ = ProgressColumn(percent_);
  if (shown_column_ == 0) return;
  if (shown_column_ != drawn_column_) {
    console_.MoveCursor(shown_column_, row_);
    console_.WriteText({&kFilledCell, 1});
    drawn_column_ = shown_column_;
    next_cell_start_ = StartOfCellAfter(drawn_column_);
  } else {
    // The screen already shows the cell and the cursor stands behind it.
    console_.CheckBreak();
  }
}

void ProgressBar::ShowEvery(std::int64_t from, std::int64_t to) {
  console_.CheckBreak();
  // Show moves drawn_column_, from which NextCellStart finds the next step.
  for (std::int64_t at = from; at <= to; at = NextCellStart()) {
    Show(at);
    // Beyond 100 percent no cell is drawn, so NextCellStart would stay put and the loop never end.
    if (shown_column_ == 0) break;
  }
}

}  // namespace scanner
