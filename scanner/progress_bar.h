// progress_bar.h: the bar of twenty cells that shows how far the scan has
// got: its line, the column of each percentage, and the drawing of cells.
#ifndef SCANNER_PROGRESS_BAR_H_
#define SCANNER_PROGRESS_BAR_H_

#include <cstdint>
#include <limits>

namespace common {
class Console;
}

namespace scanner {

inline constexpr int kBarCells = 20;
// The column of the bar's first cell; the last is kFirstBarColumn + 19.
inline constexpr int kFirstBarColumn = 37;
inline constexpr char kShadedCell = static_cast<char>(0xB1);
inline constexpr char kFilledCell = static_cast<char>(0xDB);

// The bar column of a percentage from 0 to 100 (37 to 56); 0 for others.
int ProgressColumn(std::int64_t percent);
// position * 100 div size, exact for every 64-bit size. REQUIRES: size > 0.
std::int64_t Percent(std::int64_t position, std::int64_t size);

// The bar of one scan. Each pass shows its position; a cell is written only
// when the pass's column differs from the one the cursor stands behind, so
// the terminal gets each cell once.
class ProgressBar {
 public:
  // REQUIRES: size > 0 before Show is called.
  ProgressBar(common::Console& console, std::int64_t size)
      : console_(console), size_(size), next_cell_start_(StartOfCellAfter(0)) {}
  // The bar row is done: plain rows write it out when the cursor leaves it.
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Writes the bar line and a line end, and notes the row the bar stands on,
  // which stays open to its cells until the bar goes.
  void WriteBarLine();
  // Fills the cell of the position's band, unless the cursor already stands
  // behind it; then only a break is checked for, as a write would.
  void Show(std::int64_t position);
  // Show for every position from `from` to `to`, a band at a time.
  void ShowEvery(std::int64_t from, std::int64_t to);
  // True when the last position shown is in the cell drawn last.
  bool OnDrawnCell() const {
    return shown_column_ != 0 && shown_column_ == drawn_column_;
  }
  // The first position whose cell is not the one drawn last. Asked before
  // every run of lines skipped, so kept from the draw instead of divided out
  // (128-bit) each time.
  std::int64_t NextCellStart() const { return next_cell_start_; }

  int row() const { return row_; }

 private:
  // The smallest position whose percentage is at least p.
  std::int64_t StartOf(std::int64_t p) const;
  // The first position whose cell lies behind this column's.
  std::int64_t StartOfCellAfter(int column) const;

  common::Console& console_;
  std::int64_t size_;
  int row_ = 0;
  int drawn_column_ = 0;  // the cell the cursor stands behind
  std::int64_t next_cell_start_;  // NextCellStart, kept as cells are drawn
  int shown_column_ = 0;  // the cell of the last position shown
  // The positions of the last percentage computed, so that most passes need
  // no division.
  std::int64_t percent_ = -1, percent_start_ = 0, percent_end_ = 0;
};

}  // namespace scanner

#endif  // SCANNER_PROGRESS_BAR_H_
