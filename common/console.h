// console.h: the 80-column text screen both programs write to.
//
// The screen is the controlling terminal, drawn with cursor moves where its
// type can move the cursor (terminal_screen.h); without a controlling
// terminal, or on a terminal type that cannot, it is kept as plain rows and
// written out as text (plain_page.h). Texts are CP437 bytes, shown in the
// locale's charset. A Ctrl-C noted by the signal handlers (signals.h) stops
// the next write.
#ifndef COMMON_CONSOLE_H_
#define COMMON_CONSOLE_H_

#include <string>
#include <string_view>
#include <variant>

#include "common/glyphs.h"
#include "common/plain_page.h"
#include "common/screen.h"
#include "common/terminal_screen.h"
#include "common/terminal_type.h"

namespace common {

class Console {
 public:
  static constexpr int kColumns = kScreenColumns;

  struct Setup {
    int terminal_fd = -1;  // the terminal to draw on; -1 for plain rows
    int plain_fd = 2;      // where plain rows are written out
    int rows = 25;         // terminal height
    int width = kColumns;  // terminal width; below 80 rows wrap there
    int start_row = 1;     // where the cursor stands at start, from 1
    int start_column = 1;
    Margin margin = Margin::kPendingWrap;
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
  // its input queue (see terminal.h for when).
  void SilenceKeys();

  // Writes CP437 bytes at the cursor. After column 80 the cursor goes to
  // column 1 of the next row. Throws UserBreak when a Ctrl-C is pending.
  void WriteText(std::string_view cp437);
  // Writes CP437 bytes at `column` and `row` (a row above, while the
  // cursor waits below) and leaves the cursor where it was; on a terminal
  // the text and the way back go in one write, so that a stop finds the
  // cursor in its own place.
  void WriteTextAt(int column, int row, std::string_view cp437);
  // What a write of glyphs a screen already shows comes to: it acts on a
  // pending Ctrl-C (and a redraw the terminal needs) and changes nothing
  // else.
  void CheckBreak();
  // Moves to column 1 of the next row, scrolling on the last row.
  void LineEnd();
  // Counted from 1; a position outside the screen leaves the cursor.
  void MoveCursor(int column, int row) {
    On([&](auto& s) { s.MoveCursor(column, row); });
  }
  int CursorRow() const {
    return std::visit([](const auto& s) { return s.row(); }, screen_);
  }
  int CursorColumn() const {
    return std::visit([](const auto& s) { return s.column(); }, screen_);
  }
  int rows() const {
    return std::visit([](const auto& s) { return s.rows(); }, screen_);
  }
  // Whether the screen is plain rows, not a terminal that draws.
  bool plain() const { return std::holds_alternative<PlainPage>(screen_); }

  void HideCursor() { On([&](auto& s) { s.ShowCursor(false); }); }
  void ShowCursor() { On([&](auto& s) { s.ShowCursor(true); }); }

  // Plain rows from `row` on stay open to change (the bar's, while it
  // fills) until ReleaseRows; on a terminal every change shows at once.
  void HoldRowsFrom(int row) {
    On([&](auto& s) { s.HoldRowsFrom(row); });
  }
  void ReleaseRows() { On([&](auto& s) { s.HoldRowsFrom(0); }); }

  // Sends what is pending and puts the terminal's cursor where ours is.
  void Flush() { On([&](auto& s) { s.Flush(false); }); }
  // Flush; of plain rows also writes the rest out and starts a new page,
  // so that nothing is written twice.
  void WriteOut() { On([&](auto& s) { s.Flush(true); }); }
  // Before the program ends: when the terminal's cursor is not at column 1
  // of a row below every row the cursor's row takes, a line end, so that
  // what follows starts on a row of its own.
  void EndRow() { On([&](auto& s) { s.EndRow(); }); }

 private:
  template <typename Call>
  void On(Call call) {
    std::visit(call, screen_);
  }

  std::variant<PlainPage, TerminalScreen> screen_;
};

}  // namespace common

#endif  // COMMON_CONSOLE_H_
