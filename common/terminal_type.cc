// terminal_type.cc: reading the terminfo entry.
#include "common/terminal_type.h"

#include <cstring>

// Last: terminfo's header defines short macros (columns, lines) that would
// clash with ordinary names above.
#include <curses.h>
#include <term.h>

namespace common {
namespace {

// Drops terminfo's padding marks ("$<5>"): the screen never waits.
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

std::string Text(const char* name) {
  char* value = tigetstr(const_cast<char*>(name));
  if (value == nullptr || value == reinterpret_cast<char*>(-1)) return {};
  return WithoutPadding(value);
}

bool Flag(const char* name) { return tigetflag(const_cast<char*>(name)) > 0; }

}  // namespace

TerminalType ReadTerminalType(int fd) {
  TerminalType type;
  int error = 0;
  if (setupterm(nullptr, fd, &error) != OK) return type;  // unknown type
  type.can_move = Text("cr") == "\r" && Text("cuu") == "\x1b[%p1%dA" &&
                  Text("cud") == "\x1b[%p1%dB" &&
                  Text("cuf") == "\x1b[%p1%dC" && Text("cub") == "\x1b[%p1%dD";
  if (!Flag("am")) {
    type.margin = Margin::kNoWrap;
  } else if (!Flag("xenl")) {
    type.margin = Margin::kWrapAtOnce;
  }
  type.hide = Text("civis");
  type.show = Text("cnorm");
  if (type.hide.empty() || type.show.empty()) type.hide.clear(), type.show.clear();
  return type;
}

}  // namespace common
