// screen.h: the 80-column text screen as the console draws it: on a terminal
// with cursor moves (terminal_screen.h), or as plain rows (plain_page.h).
#ifndef COMMON_SCREEN_H_
#define COMMON_SCREEN_H_

namespace common {

inline constexpr int kScreenColumns = 80;

// Both screens, TerminalScreen and PlainPage, have these members, which
// the console calls (not virtual: the console holds one or the other):
//
//   void Put(std::string_view cp437);  CP437 bytes at the cursor; after
//       column 80 the cursor goes to column 1 of the next row.
//   void LineEnd();  column 1 of the next row, scrolling on the last row.
//   void MoveCursor(int column, int row);  counted from 1; a position
//       outside the screen leaves the cursor.
//   int row() const; int column() const; int rows() const;
//   void ShowCursor(bool shown);  on a terminal that can.
//   void Flush(bool page_end);  sends what is pending; `page_end` also ends
//       a page of plain rows, so that nothing is written twice.
//   void EndRow();  when the cursor is not at column 1, a line end.
//   void HoldRowsFrom(int row);  plain rows from `row` on (0: none) stay
//       open to change until released; the rows above are written out as
//       each is done.
//   void CatchUp();  acts on what the signal handlers asked of the screen
//       (a redraw), as a write of glyphs the screen already shows would.

}  // namespace common

#endif  // COMMON_SCREEN_H_
