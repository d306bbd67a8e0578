// screen.h: the 80-column text screen as the console draws it: on a terminal
// with cursor moves (terminal_screen.h), or as plain rows (plain_page.h).
#ifndef COMMON_SCREEN_H_
#define COMMON_SCREEN_H_

#include <string_view>

namespace common {

inline constexpr int kScreenColumns = 80;

class Screen {
 public:
  virtual ~Screen() = default;

  // CP437 bytes at the cursor; after column 80 the cursor goes to column 1
  // of the next row.
  virtual void Put(std::string_view cp437) = 0;
  // Column 1 of the next row, scrolling on the last row.
  virtual void LineEnd() = 0;
  // Counted from 1; a position outside the screen leaves the cursor.
  virtual void MoveCursor(int column, int row) = 0;
  virtual int row() const = 0;
  virtual int column() const = 0;
  virtual int rows() const = 0;
  // The cursor hidden or shown (on a terminal that can).
  virtual void ShowCursor(bool shown) = 0;
  // Sends what is pending; `page_end` also ends a page of plain rows, so
  // that nothing is written twice.
  virtual void Flush(bool page_end) = 0;
  // When the cursor is not at column 1, a line end.
  virtual void EndRow() = 0;
  // Plain rows from `row` on (0: none) stay open to change until released;
  // the rows above are written out as each is done.
  virtual void HoldRowsFrom(int row) = 0;
  // Acts on what the signal handlers asked of the screen (a redraw), as a
  // write of glyphs the screen already shows would.
  virtual void CatchUp() = 0;
};

}  // namespace common

#endif  // COMMON_SCREEN_H_
