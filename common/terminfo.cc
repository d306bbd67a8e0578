// terminfo.cc: kept apart, since terminfo's header defines short macros
// (columns, lines) that would clash with ordinary names elsewhere.
#include "common/terminfo.h"

#include <curses.h>
#include <term.h>

namespace common {

void ReadCursorCapabilities(int fd, std::string* hide, std::string* show) {
  int error = 0;
  if (setupterm(nullptr, fd, &error) != OK) return;
  auto take = [](const char* name, std::string* into) {
    char* value = tigetstr(const_cast<char*>(name));
    if (value != nullptr && value != reinterpret_cast<char*>(-1)) *into = value;
  };
  take("civis", hide);
  take("cnorm", show);
}

}  // namespace common
