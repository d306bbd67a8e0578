// terminal_screen.h: the 80-column screen on a terminal that moves its
// cursor.
//
// The screen keeps a shadow of the rows it has written and tracks the
// cursor itself, so that it sends the terminal only what changes: a cell
// that already shows the glyph asked for is not sent again. After column 80
// it sends its own line end, so a wider terminal shows what an 80-column one
// would; a narrower one wraps each row (as the terminal type does, or by
// line ends where it does not), and the screen counts the rows that takes.
// Nothing is ever asked of the terminal, so no answer can be lost or typed
// into the shell.
//
// On the process's own terminal it draws only while the process is the
// foreground job; brought back after a stop or from the background, or
// when the width changes, it draws the run's rows again from where the
// cursor is, and the rest of the run lands in place there. The width is
// looked at again right before each write, so that nothing made for a
// width the window has left is sent: a copy left is not drawn into again.
#ifndef COMMON_TERMINAL_SCREEN_H_
#define COMMON_TERMINAL_SCREEN_H_

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "common/glyphs.h"
#include "common/screen.h"
#include "common/terminal_cursor.h"

namespace common {

// The rows of the 80-column screen within reach, and the terminal rows each
// takes. Index 0 is the row where the run started.
class ShadowRows {
 public:
  static constexpr std::uint16_t kUnknown = 0xFFFF;

  struct Row {
    std::array<std::uint16_t, kScreenColumns> cells;
    int extent = 0;  // columns written so far
    long start = 0;  // first terminal row, counted from the run's first
    int height = 1;  // terminal rows taken
  };

  ShadowRows() { Clear(0); }
  // The row at `index`, made (unknown) where there was none.
  Row& At(long index);
  bool IsLast(long index) const {
    return index == first_ + static_cast<long>(rows_.size()) - 1;
  }
  // Forgets the rows above `oldest` (but never `keep`).
  void DropAbove(long oldest, long keep);
  // Takes the rows out, leaving one unknown row at `index`.
  std::deque<Row> Take(long index);
  long first() const { return first_; }

 private:
  void Clear(long index);

  std::deque<Row> rows_;
  long first_ = 0;
};

class TerminalScreen {
 public:
  struct Setup {
    int fd = -1;
    int rows = 25;
    int width = kScreenColumns;
    int start_row = 1;  // where the cursor stands at start, from 1
    int start_column = 1;
    Margin margin = Margin::kPendingWrap;
    std::string hide_cursor;  // empty: the terminal cannot
    std::string show_cursor;
    GlyphTable glyphs;
  };

  explicit TerminalScreen(Setup setup);
  ~TerminalScreen();
  TerminalScreen(const TerminalScreen&) = delete;
  TerminalScreen& operator=(const TerminalScreen&) = delete;

  void Put(std::string_view cp437);
  // Writes at `column` and `row` and comes back to where the cursor was, in
  // one write: a stop never finds the terminal's cursor out on that row.
  void PutAt(int column, int row, std::string_view cp437);
  void LineEnd();
  void MoveCursor(int column, int row);
  int row() const { return row_; }
  int column() const { return column_; }
  int rows() const { return rows_; }
  void ShowCursor(bool shown);
  void Flush(bool page_end);
  void EndRow();
  void HoldRowsFrom(int) {}
  void CatchUp();

  // The rows drawn again below, at the width of the day: from the row
  // after every terminal row of the cursor's row (`fresh_row`), or from
  // column 1 of the row the cursor is on. Done by the next write when a
  // signal asks.
  void Redraw(bool fresh_row);
  // For tests: the width the rows are laid out in.
  void SetWidth(int width) { cursor_.SetWidth(width); }

 private:
  // The glyphs into the shadow and the bytes that show them, not sent.
  void DrawText(std::string_view cp437);
  void DrawCell(int column, std::uint16_t glyph);
  // The cursor's row, which later rows follow, takes `height` terminal rows
  // from now on: the later rows move down or up and are drawn again.
  void SetRowHeight(int height);
  // Such a row whose text, blanked again, takes fewer terminal rows than
  // it has gives the others back.
  void FitRowToText();
  // Past every terminal row of the cursor's row, to the next row's start.
  void NextRow();
  void Wrap();
  void SyncCursor();
  void Send();
  // Redraw's bytes, not yet sent.
  void ComposeRedraw(bool fresh_row);
  // Back on the terminal after a stop or the background: the bytes not yet
  // sent are dropped and the run's rows drawn again in their place, from
  // column 1 of the shell's row. True when so.
  bool ComposeRedrawIfBack();
  // Where the terminal's width has changed since the bytes not yet sent
  // were made for the old one (or changed and came back, which the
  // terminal may have laid its rows out again for, moving the cursor):
  // they are dropped, and the run's rows are laid out again in a fresh
  // copy below the one left. True when so.
  bool FreshCopyIfResized();

  int fd_;
  int rows_;
  // The window's size as last seen, in terminal columns and rows.
  int window_columns_, window_rows_;
  bool sent_any_ = false;
  int row_, column_;  // our cursor on the 80-column screen
  long current_ = 0;  // the shadow row it is on
  bool hidden_ = false;
  bool sent_hidden_ = false;  // as the bytes sent so far leave the cursor
  // Where the bytes not yet sent hold a copy of the run's rows: the bytes
  // before it leave the cursor at column 1 of a row of its own (below the
  // copy left, or where the shell left it after a stop or the background),
  // the cursor hidden or not as `copy_hidden_` says. kNoCopy: they hold none.
  static constexpr std::size_t kNoCopy = static_cast<std::size_t>(-1);
  std::size_t copy_at_ = kNoCopy;
  bool copy_hidden_ = false;
  std::string hide_, show_;
  GlyphTable glyphs_;
  ShadowRows shadow_;
  TerminalCursor cursor_;
};

}  // namespace common

#endif  // COMMON_TERMINAL_SCREEN_H_
