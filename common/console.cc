// console.cc: choosing the screen, and the break check on every write.
#include "common/console.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

#include "common/charset.h"
#include "common/signals.h"
#include "common/source_number.h"
#include "common/terminal.h"

// Picks one of two screens when a console is built: cursor-addressed drawing if it is given a
// terminal descriptor, plain rows if not. The process console takes its settings from /dev/tty and
// the terminal type. Text and line ends go to the chosen screen, each after a check that can
// throw.
MOVRI_SOURCE_NUMBER(8);

namespace common {
namespace {

// The widest row drawn into again after the rows below it were written:
// the progress bar's, whose cells fill while the cursor waits below it.
constexpr int kRedrawnRowColumns = 61;

// A terminal that cannot show that row, wrapped at its width, and the row
// below it at once has no place to draw the cells in: it gets plain rows.
bool TooShortToDrawInPlace(int rows, int width) {
  width = std::clamp(width, 1, Console::kColumns);
  const int bar_rows = (kRedrawnRowColumns + width - 1) / width;
  return rows < bar_rows + 1;
}

Console::Setup SetupForThisProcess() {
  Console::Setup setup;
  setup.glyphs = GlyphsForLocale();
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return setup;  // no controlling terminal: plain rows
  TerminalType type = ReadTerminalType(fd);
  if (type.can_move) {
    setup.terminal_fd = fd;
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0) {
      if (size.ws_row > 0) setup.rows = size.ws_row;
      if (size.ws_col > 0) setup.width = size.ws_col;
    }
    if (TooShortToDrawInPlace(setup.rows, setup.width)) {
      setup.terminal_fd = -1;
      setup.plain_fd = fd;
      AdoptTerminal(fd, true, type.show);
      return setup;
    }
    setup.margin = type.margin;
    setup.hide_cursor = type.hide;
    setup.show_cursor = type.show;
  } else {
    setup.plain_fd = fd;  // the plain rows, on the terminal
  }
  AdoptTerminal(fd, !type.can_move, type.show);
  return setup;
}

}  // namespace

Console::Console(Setup setup) {
  if (setup.terminal_fd < 0) {
    screen_.emplace<PlainPage>(setup.plain_fd, std::move(setup.glyphs));
    return;
  }
  TerminalScreen::Setup terminal;
  terminal.fd = setup.terminal_fd;
  terminal.rows = setup.rows;
  terminal.width = setup.width;
  terminal.start_row = setup.start_row;
  terminal.start_column = setup.start_column;
  terminal.margin = setup.margin;
  terminal.hide_cursor = std::move(setup.hide_cursor);
  terminal.show_cursor = std::move(setup.show_cursor);
  terminal.glyphs = std::move(setup.glyphs);
  screen_.emplace<TerminalScreen>(std::move(terminal));
}

Console::~Console() { Flush(); }

Console& Console::ForThisProcess() {
  // Never deleted, so the destructor's flush does not run for this console when the process exits.
  static Console* console = new Console(SetupForThisProcess());
  return *console;
}

void Console::SilenceKeys() { SilenceTerminalKeys(); }

void Console::CheckBreak() {
  // Comes before the throw, so the screen catches up even when a break is pending.
  On([](auto& s) { s.CatchUp(); });
  // The break is not cleared here, so later writes throw too until it is.
  if (BreakPending()) throw UserBreak{};
}

void Console::WriteText(std::string_view cp437) {
  CheckBreak();
  On([&](auto& s) { s.Put(cp437); });
}

void Console::WriteTextAt(int column, int row, std::string_view cp437) {
  CheckBreak();
  On([&](auto& s) { s.PutAt(column, row, cp437); });
}

void Console::LineEnd() {
  CheckBreak();
  On([](auto& s) { s.LineEnd(); });
}

}  // namespace common
