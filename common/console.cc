// console.cc: the screen on a Linux terminal.
//
// What the terminal is sent, and why so little:
//   CR LF          line end; on the last row it scrolls, as the programs expect
//   ESC [ n A/B    cursor up/down n rows, relative to where we know it stands
//   CR, ESC [ n C/D  column 1, cursor right/left n columns
//   civis / cnorm  hide and show the cursor
// Each comes from the terminal type's terminfo entry: a type whose entry
// lacks the moves (dumb, a printing terminal) gets the plain rows, and one
// without civis/cnorm keeps its cursor. A type terminfo does not know gets
// the ANSI sequences above, which every terminal emulator in use reads.
// Nothing is ever asked of the terminal: every move is relative, so the
// drawing is right wherever the program starts, and no answer can be lost
// or typed into the shell. After column 80 the console sends its own line
// end, so a wider terminal shows what an 80-column one would; a narrower
// one wraps each row itself, and the console counts the rows that takes
// (a row that fills the last column leaves the terminal waiting to wrap).
// A cell that already shows the glyph asked for is not sent again.
//
// The terminal's modes and the signals that end or stop a run are in
// terminal.cc.
#include "common/console.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/charset.h"
#include "common/failure.h"
#include "common/io.h"
#include "common/source_number.h"
#include "common/terminal.h"

// Last: terminfo's header defines short macros (columns, lines) that would
// clash with ordinary names above.
#include <curses.h>
#include <term.h>

MOVRI_SOURCE_NUMBER(8);

namespace common {
namespace {

// A pending terminal output stays bounded; beyond this it is sent at once.
constexpr std::size_t kOutputChunk = 4096;

// Drops terminfo's padding marks ("$<5>"): the console never waits.
std::string WithoutPadding(const char* text) {
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      const char* end = std::strchr(p, '>');
      if (end != nullptr) {
        p = end;
        continue;
      }
    }
    out += *p;
  }
  return out;
}

struct Capabilities {
  bool can_move = true;
  std::string hide = "\x1b[?25l";
  std::string show = "\x1b[?25h";
};

// What the user's terminal type can do, from its terminfo entry. The moves
// the console sends are the ANSI ones; an entry with other moves, or none,
// gets the plain rows.
Capabilities ReadCapabilities(int fd) {
  Capabilities caps;
  int error = 0;
  if (setupterm(nullptr, fd, &error) != OK) return caps;  // unknown type
  auto take = [](const char* name) -> std::string {
    char* value = tigetstr(const_cast<char*>(name));
    if (value == nullptr || value == reinterpret_cast<char*>(-1)) return {};
    return WithoutPadding(value);
  };
  caps.can_move = take("cr") == "\r" && take("cuu") == "\x1b[%p1%dA" &&
                  take("cud") == "\x1b[%p1%dB" &&
                  take("cuf") == "\x1b[%p1%dC" && take("cub") == "\x1b[%p1%dD";
  caps.hide = take("civis");
  caps.show = take("cnorm");
  if (caps.hide.empty() || caps.show.empty())
    caps.hide.clear(), caps.show.clear();
  return caps;
}

Console::Setup SetupForThisProcess() {
  Console::Setup setup;
  setup.glyphs = GlyphsForLocale();
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return setup;  // no controlling terminal: plain rows
  Capabilities caps = ReadCapabilities(fd);
  if (caps.can_move) {
    setup.terminal_fd = fd;
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0) {
      if (size.ws_row > 0) setup.rows = size.ws_row;
      if (size.ws_col > 0) setup.width = size.ws_col;
    }
    setup.hide_cursor = caps.hide;
    setup.show_cursor = caps.show;
  } else {
    setup.plain_fd = fd;  // the plain rows, on the terminal
  }
  AdoptTerminal(fd, !caps.can_move, caps.hide, caps.show);
  return setup;
}

}  // namespace

Console::Console(Setup setup)
    : terminal_fd_(setup.terminal_fd),
      plain_fd_(setup.plain_fd),
      rows_(setup.terminal_fd >= 0 ? setup.rows : INT_MAX),
      width_(std::clamp(setup.width, 1, kColumns)),
      row_(setup.terminal_fd >= 0 ? setup.start_row : 1),
      column_(setup.terminal_fd >= 0 ? setup.start_column : 1),
      hide_(std::move(setup.hide_cursor)),
      show_(std::move(setup.show_cursor)),
      glyphs_(std::move(setup.glyphs)) {
  if (terminal_fd_ >= 0) {
    Row start;
    start.cells.fill(kUnknown);
    lines_.push_back(start);
    sent_column_ = column_;
  }
}

Console::~Console() { Flush(); }

Console& Console::ForThisProcess() {
  static Console* console = new Console(SetupForThisProcess());
  return *console;
}

void Console::SilenceKeys() { SilenceTerminalKeys(); }

Console::Row& Console::RowAt(long index) {
  while (index < first_) {
    Row before;
    before.cells.fill(kUnknown);
    // A row from before the run: one terminal row, as far as anyone knows.
    before.start = lines_.front().start - 1;
    lines_.push_front(before);
    --first_;
  }
  while (index >= first_ + static_cast<long>(lines_.size())) {
    Row after;
    after.cells.fill(kUnknown);
    after.start = lines_.back().start + lines_.back().height;
    lines_.push_back(after);
  }
  return lines_[static_cast<std::size_t>(index - first_)];
}

void Console::TrimRows() {
  // Rows above the top of the screen can no longer be reached.
  long oldest = current_ - (row_ - 1);
  while (first_ < oldest && first_ < current_) {
    lines_.pop_front();
    ++first_;
  }
}

void Console::ActOnSignals() {
  if (!IsProcessTerminal(terminal_fd_)) return;
  if (TakeRedrawRequest()) {
    // The shell has had the terminal; its cursor is at column 1 of a row
    // of its own again, after the command that continued the run.
    Redraw(false);
  }
}

void Console::CheckBreak() {
  ActOnSignals();
  if (BreakPending()) throw UserBreak{};
}

void Console::WriteText(std::string_view cp437) {
  CheckBreak();
  if (IsProcessTerminal(terminal_fd_) && TakeResizeRequest()) {
    winsize size{};
    if (::ioctl(terminal_fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 &&
        std::min<int>(size.ws_col, kColumns) != width_) {
      width_ = std::min<int>(size.ws_col, kColumns);
      // How the terminal laid out its old rows again is its own choice:
      // the rows are drawn anew below them.
      Redraw(true);
    }
  }
  for (char c : cp437) PutGlyph(static_cast<unsigned char>(c));
  // Whatever changed is shown now; a pass that changed nothing sends nothing.
  if (!out_.empty()) Flush();
}

void Console::PutGlyph(unsigned char byte) {
  if (terminal_fd_ >= 0) {
    Row& row = RowAt(current_);
    std::uint16_t& cell = row.cells[static_cast<std::size_t>(column_ - 1)];
    int line = (column_ - 1) / width_;
    bool last_row = current_ == first_ + static_cast<long>(lines_.size()) - 1;
    // A row that later rows follow cannot grow on the terminal.
    bool shown = line < row.height || last_row;
    if (cell != byte && shown) {
      if (line >= row.height) row.height = line + 1;
      MoveTo(row.start + line, (column_ - 1) % width_ + 1);
      out_ += glyphs_[byte];
      cell = byte;
      if (sent_column_ == width_) {
        pending_wrap_ = true;
      } else {
        ++sent_column_;
      }
    } else if (!shown) {
      cell = kUnknown;
    }
    row.extent = std::max(row.extent, column_);
  } else {
    if (page_.size() < static_cast<std::size_t>(row_)) page_.resize(row_);
    std::string& line = page_[static_cast<std::size_t>(row_ - 1)];
    if (line.size() < static_cast<std::size_t>(column_))
      line.resize(column_, ' ');
    line[static_cast<std::size_t>(column_ - 1)] = static_cast<char>(byte);
  }
  if (++column_ > kColumns) Wrap();
}

void Console::LineEnd() {
  CheckBreak();
  Wrap();
  if (out_.size() >= kOutputChunk) Flush();
}

void Console::Wrap() {
  if (terminal_fd_ >= 0) {
    Row& row = RowAt(current_);
    // From the row's last terminal row: a line end there scrolls exactly
    // when ours does.
    long last = row.start + row.height - 1;
    MoveVertically(last);
    out_ += "\r\n";
    sent_line_ = last + 1;
    sent_column_ = 1;
    pending_wrap_ = false;
    lowest_line_ = std::max(lowest_line_, sent_line_);
    ++current_;
    RowAt(current_);
    if (row_ < rows_) ++row_;
    TrimRows();
  } else {
    ++row_;
  }
  column_ = 1;
}

void Console::MoveCursor(int column, int row) {
  if (column < 1 || column > kColumns || row < 1 || row > rows_) return;
  if (terminal_fd_ < 0 && row > static_cast<int>(page_.size()) + 1) return;
  if (terminal_fd_ >= 0) {
    current_ += row - row_;
    RowAt(current_);
  }
  column_ = column;
  row_ = row;
  if (terminal_fd_ < 0 && page_.size() < static_cast<std::size_t>(row))
    page_.resize(row);
}

void Console::MoveVertically(long line) {
  if (sent_line_ == line) return;
  char move[32];
  if (line < sent_line_) {
    std::snprintf(move, sizeof move, "\x1b[%ldA", sent_line_ - line);
    out_ += move;
  } else {
    long down = std::min(line, lowest_line_) - sent_line_;
    if (down > 0) {
      std::snprintf(move, sizeof move, "\x1b[%ldB", down);
      out_ += move;
    }
    // Rows the terminal has not shown yet: line ends make them.
    for (long l = std::max(sent_line_, lowest_line_); l < line; ++l) {
      out_ += "\r\n";
      sent_column_ = 1;
    }
    lowest_line_ = std::max(lowest_line_, line);
  }
  sent_line_ = line;
  pending_wrap_ = false;
}

bool Console::WrapsTo(long line, int column) const {
  return pending_wrap_ && width_ < kColumns && line == sent_line_ + 1 &&
         column == 1;
}

void Console::MoveTo(long line, int column) {
  // Waiting to wrap at the end of the row above: the next glyph goes there
  // by itself.
  if (WrapsTo(line, column)) {
    sent_line_ = line;
    sent_column_ = 1;
    pending_wrap_ = false;
    lowest_line_ = std::max(lowest_line_, line);
    return;
  }
  bool was_pending = pending_wrap_;
  MoveVertically(line);
  if (sent_column_ != column || was_pending) {
    if (column == 1 || was_pending) {
      // Also ends the wait for a wrap after the last column.
      out_ += '\r';
      sent_column_ = 1;
    }
    int shift = column - sent_column_;
    if (shift != 0) {
      char move[32];
      std::snprintf(move, sizeof move, "\x1b[%d%c", shift < 0 ? -shift : shift,
                    shift < 0 ? 'D' : 'C');
      out_ += move;
    }
    sent_column_ = column;
  }
}

void Console::SyncCursor() {
  if (terminal_fd_ < 0) return;
  Row& row = RowAt(current_);
  int line = (column_ - 1) / width_;
  // Past the end of a full row: the terminal waits there to wrap, or the
  // row has yet to be made by the next glyph.
  if (line >= row.height) return;
  long target = row.start + line;
  int column = (column_ - 1) % width_ + 1;
  // Where the next glyph goes by itself: the terminal waits there already.
  if (WrapsTo(target, column)) return;
  MoveTo(target, column);
}

void Console::HideCursor() {
  if (terminal_fd_ < 0 || hide_.empty()) return;
  if (IsProcessTerminal(terminal_fd_)) NoteCursorHidden(true);
  out_ += hide_;
}

void Console::ShowCursor() {
  if (terminal_fd_ < 0 || show_.empty()) return;
  out_ += show_;
  Flush();
  if (IsProcessTerminal(terminal_fd_)) NoteCursorHidden(false);
}

void Console::Send(std::string_view bytes) {
  (void)WriteAll(terminal_fd_, bytes);  // a terminal gone takes nothing
  if (IsProcessTerminal(terminal_fd_))
    NoteMidRow(pending_wrap_ || sent_column_ != 1);
}

void Console::Flush() {
  if (terminal_fd_ < 0) return;
  SyncCursor();
  if (out_.empty()) return;
  Send(out_);
  out_.clear();
}

void Console::EndRow() {
  if (terminal_fd_ >= 0) {
    Flush();
    if (pending_wrap_ || sent_column_ != 1) {
      Wrap();
      Flush();
    }
  } else if (column_ > 1) {
    Wrap();
  }
}

void Console::SetWidth(int width) { width_ = std::clamp(width, 1, kColumns); }

void Console::Redraw(bool fresh_row) {
  if (terminal_fd_ < 0) return;
  out_ += fresh_row ? "\r\n" : "\r";
  // Rows from before the run are not ours to draw again.
  while (first_ < 0 && first_ < current_) {
    lines_.pop_front();
    ++first_;
  }
  long line = 0;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    Row& row = lines_[i];
    if (i > 0) out_ += "\r\n";
    row.start = line;
    row.height = std::max(1, (row.extent + width_ - 1) / width_);
    for (int c = 0; c < row.extent; ++c) {
      if (row.cells[c] == kUnknown) row.cells[c] = ' ';
      out_ += glyphs_[row.cells[c]];
    }
    line += row.height;
  }
  // The terminal's cursor stands behind the last row drawn.
  const Row& last = lines_.back();
  int drawn = last.extent;
  sent_line_ = last.start + (drawn == 0 ? 0 : (drawn - 1) / width_);
  sent_column_ = drawn == 0 ? 1 : (drawn - 1) % width_ + 1;
  pending_wrap_ = drawn > 0 && sent_column_ == width_;
  if (drawn > 0 && !pending_wrap_) ++sent_column_;
  lowest_line_ = line - 1;
  Flush();
}

void Console::WriteOut() {
  Flush();
  if (terminal_fd_ >= 0) return;
  // Every row written, and every row the cursor has gone down past.
  std::size_t rows = static_cast<std::size_t>(row_ - 1) + (column_ > 1 ? 1 : 0);
  if (rows < page_.size()) rows = page_.size();
  std::string text;
  for (std::size_t r = 0; r < rows; ++r) {
    if (r < page_.size()) {
      for (char c : page_[r]) text += glyphs_[static_cast<unsigned char>(c)];
    }
    text += '\n';
  }
  (void)WriteAll(plain_fd_, text);
  page_.clear();
  row_ = 1;
  column_ = 1;
}

}  // namespace common
