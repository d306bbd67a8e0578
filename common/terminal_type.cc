// terminal_type.cc: reading the terminfo entry.
#include "common/terminal_type.h"

#include <cstddef>
#include <cstring>
#include <string_view>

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

// The forms the known terminal types hide and show the cursor with: the
// DEC private mode 25, with a cursor shape or blink reset beside it. An
// entry that says anything else (it may come from a directory others
// write, and carry a title change or a clipboard write) is not sent.
constexpr std::string_view kKnownHides[] = {
    "\x1b[?25l",
    "\x1b[?25l\x1b[?1c",
};
constexpr std::string_view kKnownShows[] = {
    "\x1b[?25h",           "\x1b[?12l\x1b[?25h", "\x1b[34h\x1b[?25h",
    "\x1b[?25h\x1b[?0c", "\x1b[?12;25h",
};

template <std::size_t N>
bool OneOf(const std::string& text, const std::string_view (&known)[N]) {
  for (std::string_view form : known)
    if (text == form) return true;
  return false;
}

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
  if (!OneOf(type.hide, kKnownHides) || !OneOf(type.show, kKnownShows)) {
    type.hide.clear();
    type.show.clear();
  }
  return type;
}

}  // namespace common
