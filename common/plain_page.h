// plain_page.h: the 80-column screen as plain rows of text, for no terminal
// (cron, a log: on standard error) or a terminal type that cannot move its
// cursor (on the terminal). Each row is written out, as text in the locale's
// charset and a line end, as soon as it is done, so that a run ended by a
// signal leaves the rows it had; rows held open (the bar's, while the scan
// fills it) wait until they are released.
#ifndef COMMON_PLAIN_PAGE_H_
#define COMMON_PLAIN_PAGE_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/glyphs.h"
#include "common/screen.h"

namespace common {

class PlainPage {
 public:
  PlainPage() = default;
  PlainPage(int fd, GlyphTable glyphs) : fd_(fd), glyphs_(std::move(glyphs)) {}

  void Put(std::string_view cp437);
  void PutAt(int column, int row, std::string_view cp437) {
    const int back_column = column_, back_row = row_;
    MoveCursor(column, row);
    Put(cp437);
    MoveCursor(back_column, back_row);
  }
  void LineEnd();
  void MoveCursor(int column, int row);
  int row() const { return row_; }
  int column() const { return column_; }
  int rows() const;
  void ShowCursor(bool) {}
  void Flush(bool page_end);
  void EndRow();
  void HoldRowsFrom(int row);
  void CatchUp() {}

 private:
  // Writes out the rows before `end` (counted from 1) not yet written.
  void WriteRowsBefore(int end);

  int fd_ = 2;
  GlyphTable glyphs_;
  std::vector<std::string> page_;  // the rows of this page so far
  int row_ = 1, column_ = 1;
  int written_ = 0;  // rows of the page written out
  int held_ = 0;     // the first row held open, 0 for none
};

}  // namespace common

#endif  // COMMON_PLAIN_PAGE_H_
