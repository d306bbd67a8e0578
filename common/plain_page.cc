// plain_page.cc: the rows, and writing them out.
#include "common/plain_page.h"

#include <algorithm>
#include <climits>

#include "common/io.h"

namespace common {

// Collects CP437 bytes in rows in memory and writes a row out once, translated through the glyph
// table, when the cursor goes on below it. Held rows wait for their release or the page end, which
// also starts a fresh page.
int PlainPage::rows() const { return INT_MAX; }

void PlainPage::Put(std::string_view cp437) {
  for (char c : cp437) {
    if (page_.size() < static_cast<std::size_t>(row_)) page_.resize(row_);
    std::string& line = page_[static_cast<std::size_t>(row_ - 1)];
    if (line.size() < static_cast<std::size_t>(column_))
      line.resize(column_, ' ');
    line[static_cast<std::size_t>(column_ - 1)] = c;
    // Past the 80th column the row goes on: a log gets each row whole, as
    // the program ended it (a long name's start-failure line keeps its
    // reason), where a screen would wrap it.
    ++column_;
  }
}

void PlainPage::LineEnd() {
  ++row_;
  column_ = 1;
  WriteRowsBefore(row_);
}

void PlainPage::MoveCursor(int column, int row) {
  if (column < 1 || column > kScreenColumns || row < 1) return;
  if (row > static_cast<int>(page_.size()) + 1) return;
  column_ = column;
  row_ = row;
  if (page_.size() < static_cast<std::size_t>(row)) page_.resize(row);
}

void PlainPage::HoldRowsFrom(int row) {
  held_ = row;
  if (row == 0) WriteRowsBefore(row_);
}

void PlainPage::WriteRowsBefore(int end) {
  // With rows held from 5 and the cursor on row 9, rows 5 to 8 stay back.
  if (held_ > 0) end = std::min(end, held_);
  std::string text;
  for (; written_ < end - 1; ++written_) {
    // A row passed by line ends alone may have no entry yet; it still gives an empty line.
    if (static_cast<std::size_t>(written_) < page_.size()) {
      for (char c : page_[static_cast<std::size_t>(written_)])
        text += glyphs_[static_cast<unsigned char>(c)];
    }
    text += '\n';
  }
  if (!text.empty()) (void)WriteAll(fd_, text);
}

void PlainPage::Flush(bool page_end) {
  if (!page_end) return;
  // Every row written, and every row the cursor has gone down past.
  int rows = row_ + (column_ > 1 ? 1 : 0);
  rows = std::max(rows, static_cast<int>(page_.size()) + 1);
  // Released before the write, or the held rows would be lost when the page is cleared.
  held_ = 0;
  WriteRowsBefore(rows);
  page_.clear();
  row_ = column_ = 1;
  written_ = 0;
}

void PlainPage::EndRow() {
  if (column_ > 1) LineEnd();
}

}  // namespace common
