// console.h: the 80-column text screen both programs write to.
//
// The screen is the controlling terminal. The console keeps a shadow of the
// cells it has written and tracks the cursor itself, so that it sends the
// terminal only what changes and moves the cursor relative to where it
// knows it stands. Texts are CP437 bytes, shown in the locale's charset.
// Without a controlling terminal the screen is kept as plain rows and
// written out to standard error.
#ifndef COMMON_CONSOLE_H_
#define COMMON_CONSOLE_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
    int start_row = 1;     // where the cursor stands at start, from 1
    int start_column = 1;
    std::string hide_cursor = "\x1b[?25l";
    std::string show_cursor = "\x1b[?25h";
    GlyphTable glyphs;     // CP437 byte -> output bytes
  };

  explicit Console(Setup setup);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // The process's console: /dev/tty when there is one, plain rows on
  // standard error otherwise. Made on first use.
  static Console& ForThisProcess();

  // Writes CP437 bytes at the cursor. After column 80 the cursor goes to
  // column 1 of the next row. Throws UserBreak when a Ctrl-C is pending.
  void WriteText(std::string_view cp437);
  // What a write of glyphs a screen already shows comes to: it acts on a
  // pending Ctrl-C and changes nothing else.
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

  // Bytes sent to the terminal so far (for tests and measurements).
  std::uint64_t bytes_sent() const { return bytes_sent_; }

 private:
  static constexpr std::uint16_t kUnknown = 0xFFFF;

  void PutGlyph(unsigned char byte);
  void Wrap();
  void SyncCursor();
  void MoveToRow();
  void Scroll();
  void Send(std::string_view bytes);
  std::uint16_t& Cell(int row, int column);

  int terminal_fd_;
  int plain_fd_;
  int rows_;
  int row_, column_;                 // our cursor
  int sent_row_, sent_column_;       // where the terminal's cursor is
  std::string hide_, show_;
  GlyphTable glyphs_;
  std::vector<std::uint16_t> cells_; // terminal mode: what each cell shows
  std::vector<std::string> page_;    // plain mode: rows written so far
  std::string out_;
  std::uint64_t bytes_sent_ = 0;
};

// Notes Ctrl-C (SIGINT) for the next screen write.
void InstallBreakHandler();
bool BreakPending();
void ClearBreak();

}  // namespace common

#endif  // COMMON_CONSOLE_H_
