// terminal_cursor.cc: the cursor's moves.
#include "common/terminal_cursor.h"

#include <algorithm>
#include <cstdio>

namespace common {

void TerminalCursor::AfterGlyph() {
  if (column_ < width_) {
    ++column_;
    return;
  }
  switch (margin_) {
    case Margin::kPendingWrap:
      pending_wrap_ = true;
      break;
    case Margin::kWrapAtOnce:
      ++line_;
      column_ = 1;
      lowest_ = std::max(lowest_, line_);
      break;
    case Margin::kNoWrap:
      break;
  }
}

bool TerminalCursor::GoesTo(long line, int column) const {
  return pending_wrap_ && column == 1 && line == line_ + 1;
}

void TerminalCursor::MoveVertically(long line) {
  if (line_ == line) return;
  char move[32];
  if (line < line_) {
    std::snprintf(move, sizeof move, "\x1b[%ldA", line_ - line);
    out_ += move;
  } else {
    long down = std::min(line, lowest_) - line_;
    if (down > 0) {
      std::snprintf(move, sizeof move, "\x1b[%ldB", down);
      out_ += move;
    }
    // Rows the terminal has not shown yet: line ends make them.
    for (long l = std::max(line_, lowest_); l < line; ++l) {
      out_ += "\r\n";
      column_ = 1;
    }
    lowest_ = std::max(lowest_, line);
  }
  line_ = line;
  pending_wrap_ = false;
}

void TerminalCursor::MoveTo(long line, int column) {
  // The terminal waits at the end of the row above: the next glyph goes
  // there by itself.
  if (GoesTo(line, column)) {
    line_ = line;
    column_ = 1;
    pending_wrap_ = false;
    lowest_ = std::max(lowest_, line);
    return;
  }
  bool was_pending = pending_wrap_;
  MoveVertically(line);
  if (column_ == column && !was_pending) return;
  if (column == 1 || was_pending) {
    // Also ends the wait for a wrap after the last column.
    out_ += '\r';
    column_ = 1;
  }
  int shift = column - column_;
  if (shift != 0) {
    char move[32];
    std::snprintf(move, sizeof move, "\x1b[%d%c", shift < 0 ? -shift : shift,
                  shift < 0 ? 'D' : 'C');
    out_ += move;
  }
  column_ = column;
}

void TerminalCursor::NewLine() {
  out_ += "\r\n";
  ++line_;
  column_ = 1;
  pending_wrap_ = false;
  lowest_ = std::max(lowest_, line_);
}

void TerminalCursor::Restart() {
  line_ = 0;
  column_ = 1;
  pending_wrap_ = false;
  lowest_ = 0;
}

void TerminalCursor::MarkSent() {
  out_.clear();
  sent_ = {line_, column_, pending_wrap_, lowest_};
}

void TerminalCursor::DropUnsent() {
  out_.clear();
  line_ = sent_.line;
  column_ = sent_.column;
  pending_wrap_ = sent_.pending_wrap;
  lowest_ = sent_.lowest;
}

}  // namespace common
