// console.h: the 80-column text screen both programs write to.
//
// The screen is the controlling terminal. The console keeps a shadow of the
// rows it has written and tracks the cursor itself, so that it sends the
// terminal only what changes and moves the cursor relative to where it
// knows it stands. A terminal narrower than 80 columns shows each row
// wrapped, as it wraps text itself, and the console counts the rows it
// really takes. Texts are CP437 bytes, shown in the locale's charset.
// Without a controlling terminal, or on a terminal that cannot move its
// cursor, the screen is kept as plain rows and written out as text.
//
// What the console sends is noted for the terminal's signal handlers
// (terminal.h), which put the terminal right on every way out.
#ifndef COMMON_CONSOLE_H_
#define COMMON_CONSOLE_H_

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "common/terminal.h"

namespace common {

// How each CP437 byte is put on the screen: its bytes in the output charset.
using GlyphTable = std::array<std::string, 256>;

class Console {
 public:
  static constexpr int kColumns = 80;

  struct Setup {
    int terminal_fd = -1;  // the terminal to draw on; -1 for plain mode
    int plain_fd = 2;      // where plain mode writes the rows out
    int rows = 25;         // terminal height
    int width = kColumns;  // terminal width; below 80 rows wrap there
    int start_row = 1;     // where the cursor stands at start, from 1
    int start_column = 1;
    std::string hide_cursor = "\x1b[?25l";  // empty: the terminal cannot
    std::string show_cursor = "\x1b[?25h";
    GlyphTable glyphs;  // CP437 byte -> output bytes
  };

  explicit Console(Setup setup);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // The process's console: /dev/tty when there is one and its terminal type
  // can move the cursor; plain rows otherwise, on the terminal if there is
  // one, else on standard error. Made on first use.
  static Console& ForThisProcess();

  // The process console only: until the process ends, the terminal
  // neither echoes typed keys nor collects them into lines; they wait in
  // its input queue. Only the foreground takes the terminal so.
  void SilenceKeys();

  // Writes CP437 bytes at the cursor. After column 80 the cursor goes to
  // column 1 of the next row. Throws UserBreak when a Ctrl-C is pending.
  void WriteText(std::string_view cp437);
  // What a write of glyphs a screen already shows comes to: it acts on a
  // pending Ctrl-C (and a redraw the terminal needs) and changes nothing
  // else.
  void CheckBreak();
  // Moves to column 1 of the next row, scrolling on the last row.
  void LineEnd();
  // Counted from 1; a position outside the screen leaves the cursor.
  void MoveCursor(int column, int row);
  int CursorRow() const { return row_; }
  int CursorColumn() const { return column_; }
  int rows() const { return rows_; }
  bool plain() const { return terminal_fd_ < 0; }

  void HideCursor();
  void ShowCursor();

  // Sends what is pending and puts the terminal's cursor where ours is.
  void Flush();
  // Flush; in plain mode also writes the rows so far out and starts a new
  // page, so that nothing is written twice.
  void WriteOut();
  // Before the program ends: when the terminal's cursor is not at column 1,
  // a line end, so that what follows starts on a row of its own.
  void EndRow();

  // The terminal's width changed, or the run was stopped and continued:
  // the rows of this run are drawn again from a fresh row, so the rest of
  // the run lands in place. Done by the next write when a signal asks.
  void Redraw(bool fresh_row);

  // Terminal mode, for tests: the width the rows are laid out in.
  void SetWidth(int width);

 private:
  static constexpr std::uint16_t kUnknown = 0xFFFF;

  // One row of the 80-column screen and the terminal rows it takes.
  struct Row {
    std::array<std::uint16_t, kColumns> cells;
    int extent = 0;  // columns written so far
    int start = 0;   // first terminal row, counted from the run's first
    int height = 1;  // terminal rows taken
  };

  void ActOnSignals();
  void PutGlyph(unsigned char byte);
  void Wrap();
  Row& RowAt(long index);
  void MoveVertically(long line);
  bool WrapsTo(long line, int column) const;
  void MoveTo(long line, int column);
  void SyncCursor();
  void Send(std::string_view bytes);
  void TrimRows();

  int terminal_fd_;
  int plain_fd_;
  int rows_;
  int width_;         // columns a terminal row holds, at most 80
  int row_, column_;  // our cursor on the 80-column screen
  std::string hide_, show_;
  GlyphTable glyphs_;

  // Terminal mode: the rows within reach, index `first_` first; the
  // cursor's row is `current_`. Row 0 is where the run started.
  std::deque<Row> lines_;
  long first_ = 0;
  long current_ = 0;
  // Where the terminal's cursor is: its row (counted as Row::start), its
  // column, and whether it waits at the last column for a wrap.
  long sent_line_ = 0;
  int sent_column_ = 1;
  bool pending_wrap_ = false;
  long lowest_line_ = 0;  // the lowest terminal row reached

  std::vector<std::string> page_;  // plain mode: rows written so far
  std::string out_;
};

}  // namespace common

#endif  // COMMON_CONSOLE_H_
