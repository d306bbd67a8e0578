// terminal_type.h: what the user's terminal type can do, from its terminfo
// entry.
#ifndef COMMON_TERMINAL_TYPE_H_
#define COMMON_TERMINAL_TYPE_H_

#include <string>

namespace common {

// What a terminal does after a glyph in its last column.
enum class Margin {
  kPendingWrap,  // waits there; the next glyph goes to the next row (am, xenl)
  kWrapAtOnce,   // goes to column 1 of the next row at once (am alone)
  kNoWrap,       // stays in the last column (no am)
};

struct TerminalType {
  // The moves the screen sends are the ANSI ones; an entry with other
  // moves, or none, gets the plain rows.
  bool can_move = true;
  Margin margin = Margin::kPendingWrap;
  // Both empty: the cursor cannot be hidden, or the entry hides and shows
  // it in a form other than the known ones (terminal_type.cc lists them).
  std::string hide = "\x1b[?25l";
  std::string show = "\x1b[?25h";
};

// The type of the terminal open on `fd`, as TERM names it. A type terminfo
// does not know gets the ANSI sequences, which every terminal emulator in
// use reads, and a pending wrap.
TerminalType ReadTerminalType(int fd);

}  // namespace common

#endif  // COMMON_TERMINAL_TYPE_H_
