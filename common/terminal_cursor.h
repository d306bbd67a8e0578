// terminal_cursor.h: where the terminal's own cursor stands, and the bytes
// that move it elsewhere.
//
// Rows are counted from the run's first terminal row; every move is
// relative, so the drawing is right wherever the program starts:
//   CR LF          line end; on the last row it scrolls, as the programs expect
//   ESC [ n A/B    cursor up/down n rows
//   CR, ESC [ n C/D  column 1, cursor right/left n columns
// Rows the terminal has not shown yet are made by line ends. What happens
// after a glyph in the last column is the terminal type's own (Margin).
#ifndef COMMON_TERMINAL_CURSOR_H_
#define COMMON_TERMINAL_CURSOR_H_

#include <string>

#include "common/terminal_type.h"

namespace common {

class TerminalCursor {
 public:
  TerminalCursor(int width, Margin margin, int column)
      : width_(width), margin_(margin), column_(column), sent_{0, column, false, 0} {}

  // The bytes the moves and glyphs so far come to, not yet sent.
  std::string& out() { return out_; }
  int width() const { return width_; }
  void SetWidth(int width) { width_ = width; }
  Margin margin() const { return margin_; }
  long line() const { return line_; }
  int column() const { return column_; }
  // Past column 1, or waiting in the last column to wrap.
  bool MidRow() const { return pending_wrap_ || column_ != 1; }

  // A glyph was written where the cursor stands.
  void AfterGlyph();
  // To `line` and `column` (from 1, at most the width), by the fewest bytes.
  void MoveTo(long line, int column);
  // To `line`, in the column the cursor has.
  void MoveVertically(long line);
  // A line end from where the cursor stands.
  void NewLine();
  // The cursor is at column 1 of line 0 again, and no row below it is shown.
  void Restart();
  // True when the next glyph goes to `line` and `column` by itself.
  bool GoesTo(long line, int column) const;
  // The bytes so far have gone to the terminal.
  void MarkSent();
  // Forgets the bytes not sent: the cursor is where the last ones sent left
  // it.
  void DropUnsent();

 private:
  struct Place {
    long line;
    int column;
    bool pending_wrap;
    long lowest;
  };

  int width_;
  Margin margin_;
  long line_ = 0;
  int column_;
  bool pending_wrap_ = false;
  long lowest_ = 0;  // the lowest terminal row reached
  std::string out_;
  Place sent_;  // where the bytes sent so far leave the cursor
};

}  // namespace common

#endif  // COMMON_TERMINAL_CURSOR_H_
