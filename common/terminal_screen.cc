// terminal_screen.cc: the shadow rows and the drawing on a terminal.
#include "common/terminal_screen.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <utility>

#include "common/held_signals.h"
#include "common/io.h"
#include "common/signals.h"
#include "common/terminal.h"

namespace common {
namespace {

// A pending terminal output stays bounded; beyond this it is sent at once.
constexpr std::size_t kOutputChunk = 4096;

ShadowRows::Row UnknownRow(long start) {
  ShadowRows::Row row;
  row.cells.fill(ShadowRows::kUnknown);
  row.start = start;
  return row;
}

}  // namespace

void ShadowRows::Clear(long index) {
  rows_.clear();
  rows_.push_back(UnknownRow(0));
  first_ = index;
}

ShadowRows::Row& ShadowRows::At(long index) {
  while (index < first_) {
    // A row from before the run: one terminal row, as far as anyone knows.
    rows_.push_front(UnknownRow(rows_.front().start - 1));
    --first_;
  }
  while (index >= first_ + static_cast<long>(rows_.size()))
    rows_.push_back(UnknownRow(rows_.back().start + rows_.back().height));
  return rows_[static_cast<std::size_t>(index - first_)];
}

void ShadowRows::DropAbove(long oldest, long keep) {
  while (first_ < oldest && first_ < keep) {
    rows_.pop_front();
    ++first_;
  }
}

std::deque<ShadowRows::Row> ShadowRows::Take(long index) {
  DropAbove(index, index);
  std::deque<Row> taken = std::exchange(rows_, {});
  Clear(index);
  return taken;
}

TerminalScreen::TerminalScreen(Setup setup)
    : fd_(setup.fd),
      rows_(setup.rows),
      window_columns_(setup.width),
      window_rows_(setup.rows),
      row_(setup.start_row),
      column_(setup.start_column),
      hide_(std::move(setup.hide_cursor)),
      show_(std::move(setup.show_cursor)),
      glyphs_(std::move(setup.glyphs)),
      cursor_(std::clamp(setup.width, 1, kScreenColumns), setup.margin,
              setup.start_column) {}

TerminalScreen::~TerminalScreen() { Flush(false); }

void TerminalScreen::CatchUp() {
  if (!IsProcessTerminal(fd_)) return;
  if (ComposeRedrawIfBack()) Flush(false);
}

bool TerminalScreen::ComposeRedrawIfBack() {
  // A continue asks for the redraw; a shell's `fg` of a job still running
  // sends none, and the run finds itself back on its own.
  const bool asked = TakeRedrawRequest();
  if (!asked && !FoundBackInForeground()) return false;
  // The shell has had the terminal; its cursor is at column 1 of a row of
  // its own again, after the command that brought the run back. What was
  // not sent before was made for where the cursor stood then: it is
  // dropped, and drawn again with the rest, as the shadow has it.
  cursor_.out().clear();
  sent_hidden_ = false;  // the stop showed it
  if (hidden_) cursor_.out() += hide_;
  ComposeRedraw(false);
  return true;
}

bool TerminalScreen::FreshCopyIfResized() {
  if (!TakeResizeRequest()) return false;
  winsize size{};
  if (::ioctl(fd_, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return false;
  // The system signals a size only when it differs from the one before:
  // the same size again is a change undone before the run looked (rapid
  // resizes), and meanwhile the terminal may have cut or laid out again
  // the rows drawn and moved the cursor with them.
  const bool undone = size.ws_col == window_columns_ && size.ws_row == window_rows_;
  window_columns_ = size.ws_col;
  window_rows_ = size.ws_row;
  const int width = std::min<int>(size.ws_col, kScreenColumns);
  if (width == cursor_.width() && !(undone && sent_any_)) return false;
  cursor_.SetWidth(width);
  // Bytes not yet sent were made for the old width and would land in the
  // rows left behind, or at wrong places there: they are dropped, as the
  // shadow has all they drew. How the terminal laid out its old rows again
  // is its own choice: the rows are drawn anew below them, and never drawn
  // into again. A copy not yet sent is drawn again in its place.
  const bool in_place = copy_at_ != kNoCopy;
  bool terminal_hidden = sent_hidden_;
  if (in_place) {
    cursor_.out().resize(copy_at_);
    terminal_hidden = copy_hidden_;
  } else {
    cursor_.DropUnsent();
  }
  if (hidden_ != terminal_hidden) cursor_.out() += hidden_ ? hide_ : show_;
  ComposeRedraw(!in_place);
  return true;
}

void TerminalScreen::Put(std::string_view cp437) {
  if (IsProcessTerminal(fd_)) FreshCopyIfResized();
  DrawText(cp437);
  // Whatever changed is shown now; a pass that changed nothing sends nothing.
  if (!cursor_.out().empty()) Flush(false);
}

void TerminalScreen::PutAt(int column, int row, std::string_view cp437) {
  // A fresh copy for a new width goes below the cursor's own row, not
  // below the row written into.
  if (IsProcessTerminal(fd_)) FreshCopyIfResized();
  const int back_column = column_, back_row = row_;
  MoveCursor(column, row);
  DrawText(cp437);
  MoveCursor(back_column, back_row);
  Flush(false);
}

void TerminalScreen::DrawText(std::string_view cp437) {
  for (char c : cp437) {
    DrawCell(column_, static_cast<unsigned char>(c));
    if (++column_ > kScreenColumns) Wrap();
  }
  // A row grown for a text that is blanked again gives its rows back.
  FitRowToText();
}

void TerminalScreen::DrawCell(int column, std::uint16_t glyph) {
  ShadowRows::Row& row = shadow_.At(current_);
  std::uint16_t& cell = row.cells[static_cast<std::size_t>(column - 1)];
  const int width = cursor_.width();
  int line = (column - 1) / width;
  // A row that later rows follow grows by moving them down (an announcement
  // written into a row drawn before).
  if (line >= row.height && !shadow_.IsLast(current_)) SetRowHeight(line + 1);
  bool shown = line < row.height || shadow_.IsLast(current_);
  if (cell != glyph && shown) {
    if (line >= row.height) row.height = line + 1;
    cursor_.MoveTo(row.start + line, (column - 1) % width + 1);
    cursor_.out() += glyphs_[glyph];
    cell = glyph;
    cursor_.AfterGlyph();
  } else if (!shown) {
    cell = ShadowRows::kUnknown;
  }
  row.extent = std::max(row.extent, column);
}

void TerminalScreen::SetRowHeight(int height) {
  ShadowRows::Row& row = shadow_.At(current_);
  const long moved = height - row.height;
  if (moved == 0 || shadow_.IsLast(current_)) return;
  // The first terminal row that shows something else now.
  const long from = row.start + std::min(row.height, height);
  row.height = height;
  long to = from;
  for (long index = current_ + 1;; ++index) {
    ShadowRows::Row& later = shadow_.At(index);
    to = std::max(to, later.start + later.height);
    later.start += moved;
    to = std::max(to, later.start + later.height);
    if (shadow_.IsLast(index)) break;
  }
  // Every terminal row from there down is drawn again: blank first, then
  // the later rows' cells where they stand now.
  const int width = cursor_.width();
  for (long line = from; line < to; ++line) {
    cursor_.MoveTo(line, 1);
    for (int c = 0; c < width; ++c) {
      cursor_.out() += ' ';
      cursor_.AfterGlyph();
    }
  }
  for (long index = current_ + 1;; ++index) {
    const ShadowRows::Row& later = shadow_.At(index);
    for (int c = 0; c < later.extent; ++c) {
      const std::uint16_t glyph = later.cells[static_cast<std::size_t>(c)];
      if (glyph == ShadowRows::kUnknown || glyph == ' ') continue;
      cursor_.MoveTo(later.start + c / width, c % width + 1);
      cursor_.out() += glyphs_[glyph];
      cursor_.AfterGlyph();
    }
    if (shadow_.IsLast(index)) break;
  }
}

void TerminalScreen::FitRowToText() {
  const ShadowRows::Row& row = shadow_.At(current_);
  if (row.height == 1 || shadow_.IsLast(current_)) return;
  int last = 0;  // the last column that shows, or may show, a glyph
  for (int c = row.extent; c > 0 && last == 0; --c)
    if (row.cells[static_cast<std::size_t>(c - 1)] != ' ') last = c;
  const int height = std::max(1, (last - 1) / cursor_.width() + 1);
  if (height < row.height) SetRowHeight(height);
}

void TerminalScreen::LineEnd() {
  Wrap();
  if (cursor_.out().size() >= kOutputChunk) Flush(false);
}

void TerminalScreen::NextRow() {
  const ShadowRows::Row& row = shadow_.At(current_);
  long last = row.start + row.height - 1;
  // A terminal that wraps at once is there already after a full row.
  bool there = cursor_.margin() == Margin::kWrapAtOnce &&
               cursor_.line() == last + 1 && cursor_.column() == 1;
  if (!there) {
    // From the row's last terminal row: a line end there scrolls exactly
    // when ours does.
    cursor_.MoveVertically(last);
    cursor_.NewLine();
  }
  ++current_;
  shadow_.At(current_);
}

void TerminalScreen::Wrap() {
  NextRow();
  if (row_ < rows_) ++row_;
  // Rows above the top of the screen can no longer be reached.
  shadow_.DropAbove(current_ - (row_ - 1), current_);
  column_ = 1;
}

void TerminalScreen::MoveCursor(int column, int row) {
  if (column < 1 || column > kScreenColumns || row < 1 || row > rows_) return;
  current_ += row - row_;
  shadow_.At(current_);
  column_ = column;
  row_ = row;
}

void TerminalScreen::SyncCursor() {
  const ShadowRows::Row& row = shadow_.At(current_);
  const int width = cursor_.width();
  int line = (column_ - 1) / width;
  // Past the end of a full row: the terminal waits there to wrap, or the
  // row has yet to be made by the next glyph.
  if (line >= row.height) return;
  long target = row.start + line;
  int column = (column_ - 1) % width + 1;
  // Where the next glyph goes by itself: the terminal waits there already.
  if (cursor_.GoesTo(target, column)) return;
  cursor_.MoveTo(target, column);
}

void TerminalScreen::ShowCursor(bool shown) {
  const std::string& bytes = shown ? show_ : hide_;
  if (bytes.empty() || (!shown && hidden_)) return;  // hidden already
  cursor_.out() += bytes;
  hidden_ = !shown;
  if (shown) Flush(false);
}

void TerminalScreen::Send() {
  std::string& out = cursor_.out();
  if (out.empty()) return;
  const bool process = IsProcessTerminal(fd_);
  // No stop comes between the test and the write: once stopped and sent to
  // the background, the run writes nothing (with `stty tostop` a write
  // there would stop the whole job).
  HeldStops held;
  while (process) {
    // In the background the terminal is the shell's: the rows are drawn
    // again once the run is back.
    if (!TerminalIsOurs()) {
      out.clear();
      copy_at_ = kNoCopy;
      return;
    }
    // Stopped and brought back since these bytes were made (a stop that
    // came between a write and the next, with no write of text between to
    // catch up): they would move the cursor from where it stood before
    // the stop, down the shell's rows. The rows are drawn again instead.
    if (ComposeRedrawIfBack()) {
      SyncCursor();
      continue;
    }
    // The last look before the bytes go: a window resized since they were
    // made (a scan kept from the processor, rapid resizes) gets a fresh
    // copy in their place, which is looked at again in turn.
    if (!FreshCopyIfResized()) break;
    SyncCursor();
  }
  if (process) {
    // Noted before the bytes go: a signal that comes once they show acts
    // on where they leave the cursor.
    if (hidden_) NoteCursorHidden(true);
    const ShadowRows::Row& row = shadow_.At(current_);
    long below = row.start + row.height - 1 - cursor_.line();
    NoteRowEnd(static_cast<int>(std::max(0L, below)), cursor_.MidRow());
  }
  (void)WriteAll(fd_, out);  // a terminal gone takes nothing
  cursor_.MarkSent();
  sent_any_ = true;
  sent_hidden_ = hidden_;
  copy_at_ = kNoCopy;
  if (process && !hidden_) NoteCursorHidden(false);
}

void TerminalScreen::Flush(bool) {
  SyncCursor();
  Send();
}

void TerminalScreen::EndRow() {
  Flush(false);
  const ShadowRows::Row& row = shadow_.At(current_);
  if (cursor_.MidRow() || cursor_.line() < row.start + row.height - 1) {
    Wrap();
    Flush(false);
  }
}

void TerminalScreen::Redraw(bool fresh_row) {
  ComposeRedraw(fresh_row);
  Flush(false);
}

void TerminalScreen::ComposeRedraw(bool fresh_row) {
  if (fresh_row) {
    const ShadowRows::Row& row = shadow_.At(current_);
    cursor_.MoveVertically(row.start + row.height - 1);
    cursor_.out() += "\r\n";
  }
  copy_at_ = cursor_.out().size();
  copy_hidden_ = hidden_;
  if (!fresh_row) cursor_.out() += '\r';
  // Rows from before the run are not ours to draw again.
  long from = std::max(shadow_.first(), std::min(0L, current_));
  std::deque<ShadowRows::Row> rows = shadow_.Take(from);
  cursor_.Restart();
  const long at = current_;
  const int column = column_;
  current_ = from;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) NextRow();
    for (int c = 0; c < rows[i].extent; ++c) {
      std::uint16_t glyph = rows[i].cells[static_cast<std::size_t>(c)];
      DrawCell(c + 1, glyph == ShadowRows::kUnknown ? ' ' : glyph);
    }
  }
  current_ = at;
  column_ = column;
  shadow_.At(current_);
}

}  // namespace common
