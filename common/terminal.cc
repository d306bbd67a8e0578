// terminal.cc: the terminal's modes for the run, the foreground test, and
// putting the terminal right on the way out.
#include "common/terminal.h"

#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "common/held_signals.h"
#include "common/io.h"
#include "common/source_number.h"

MOVRI_SOURCE_NUMBER(11);

namespace common {
namespace {

// The terminal as the signal handlers see it. Set before any handler can
// read it; changed by the handlers only while the others wait.
struct TerminalState {
  int fd = -1;              // the controlling terminal, -1 for none
  bool adopted = false;     // the process console exists
  bool plain = true;        // drawn as plain rows
  bool keys_wanted = false;  // to be silenced: the keyboard is ours, not a guest's
  bool modes_ours = false;   // `quiet` is set by us and not yet given back
  termios found{};  // the modes as the process last found them
  termios quiet{};  // the same, without echo and line collecting
  char show[64] = {};
  std::size_t show_length = 0;
};
TerminalState g_terminal;

// Noted by the screen and read by the handlers.
volatile std::sig_atomic_t g_cursor_hidden = 0;  // on the terminal
volatile std::sig_atomic_t g_mid_row = 0;     // the cursor is past column 1
volatile std::sig_atomic_t g_rows_below = 0;  // of the cursor's row
volatile std::sig_atomic_t g_lent = 0;        // a child has the screen
// Stopped, or found in the background: what the screen sent meanwhile never
// reached the terminal.
volatile std::sig_atomic_t g_away = 0;

void WriteRaw(const char* bytes, std::size_t length) {
  (void)WriteAll(g_terminal.fd, std::string_view(bytes, length));
}

// A background process that changed the modes would be stopped for it, and
// one that drew would draw over the shell's prompt.
bool InForeground() {
  return g_terminal.fd >= 0 && ::tcgetpgrp(g_terminal.fd) == ::getpgrp();
}

bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
         a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// True when `fd` is the controlling terminal of this process's session.
bool IsControllingTerminal(int fd) {
  pid_t session = ::tcgetsid(fd);
  return session >= 0 && session == ::getsid(0);
}

bool IsPipe(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

// Silences the keys from the modes the terminal has now. A process that
// finds them silent already at its start (a launcher's child) is a guest:
// it changes nothing then or later, and so gives nothing back.
void TakeModes(bool at_start) {
  if (!g_terminal.keys_wanted || !InForeground()) return;
  termios now;
  if (::tcgetattr(g_terminal.fd, &now) != 0) return;
  if (g_terminal.modes_ours) {
    // Someone gave back the modes this process found (a child after a
    // stop): they are silenced again.
    if (SameModes(now, g_terminal.found))
      ::tcsetattr(g_terminal.fd, TCSANOW, &g_terminal.quiet);
    return;
  }
  termios quiet = now;
  // Signals still come from their keys; output is processed as before.
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
  quiet.c_cc[VMIN] = 1;
  quiet.c_cc[VTIME] = 0;
  if (SameModes(now, quiet)) {
    if (at_start) g_terminal.keys_wanted = false;
    return;
  }
  g_terminal.found = now;
  g_terminal.quiet = quiet;
  // Never TCSAFLUSH: keys typed before the run stay for the shell.
  if (::tcsetattr(g_terminal.fd, TCSANOW, &quiet) == 0)
    g_terminal.modes_ours = true;
}

// Gives back what TakeModes changed, unless someone has set modes of their
// own since: those are theirs to give back. Only in the foreground, but for
// a stop that finds the shell has the terminal already (with SIGTTOU held).
void GiveModesBack(bool in_background = false) {
  if (!g_terminal.modes_ours || (!in_background && !InForeground())) return;
  g_terminal.modes_ours = false;
  termios now;
  if (::tcgetattr(g_terminal.fd, &now) != 0 ||
      !SameModes(now, g_terminal.quiet))
    return;
  ::tcsetattr(g_terminal.fd, TCSANOW, &g_terminal.found);
}

// Writes the decimal digits of `n` > 0 into `out`; returns their count.
std::size_t Digits(int n, char* out) {
  char reversed[12];
  std::size_t count = 0;
  for (; n > 0 && count < sizeof reversed; n /= 10)
    reversed[count++] = static_cast<char>('0' + n % 10);
  for (std::size_t i = 0; i < count; ++i) out[i] = reversed[count - 1 - i];
  return count;
}

// Puts the cursor at column 1 of a terminal row below every row the
// cursor's row was wrapped into.
void EndScreenRow() {
  int below = g_rows_below;
  if (below > 0) {
    char move[16] = "\x1b[";
    std::size_t length = 2 + Digits(below, move + 2);
    move[length++] = 'B';
    WriteRaw(move, length);
  }
  if (below > 0 || g_mid_row) WriteRaw("\r\n", 2);
  g_rows_below = 0;
  g_mid_row = 0;
}

void ShowCursorNow() {
  if (!g_cursor_hidden) return;
  WriteRaw(g_terminal.show, g_terminal.show_length);
  g_cursor_hidden = 0;
}

void RestoreAtExit() { RestoreTerminal(); }

}  // namespace

void AdoptTerminal(int fd, bool plain, std::string_view show) {
  g_terminal.fd = fd;
  g_terminal.plain = plain;
  g_terminal.show_length = std::min(show.size(), sizeof g_terminal.show);
  std::memcpy(g_terminal.show, show.data(), g_terminal.show_length);
  g_terminal.adopted = true;
  std::atexit(RestoreAtExit);
}

bool TerminalAdopted() { return g_terminal.adopted; }

bool TerminalDrawnWithMoves() {
  return g_terminal.adopted && !g_terminal.plain;
}

bool IsProcessTerminal(int fd) { return fd >= 0 && fd == g_terminal.fd; }

void SilenceTerminalKeys() {
  int fd = g_terminal.fd;
  if (fd < 0 || !IsControllingTerminal(STDIN_FILENO) || IsPipe(STDOUT_FILENO))
    return;
  HeldSignals held;  // no handler cuts in
  g_terminal.keys_wanted = true;
  TakeModes(true);
}

void RetakeTerminalModes() {
  HeldSignals held;  // no handler cuts in
  TakeModes(false);
}

bool TerminalIsOurs() {
  // Not cut into by a continue between the test and the note.
  HeldSignals held;  // no handler cuts in
  if (InForeground()) return true;
  g_away = 1;
  return false;
}

void NoteCursorHidden(bool hidden) { g_cursor_hidden = hidden; }

void NoteRowEnd(int rows_below, bool mid_row) {
  g_rows_below = rows_below;
  g_mid_row = mid_row;
}

void LendScreen(bool lent) { g_lent = lent; }

void LeaveTerminal() {
  int saved_errno = errno;
  HeldStops held;
  if (InForeground()) {
    if (!g_lent) {
      EndScreenRow();
      ShowCursorNow();
      g_away = 1;
    }
    // The shell may take the terminal between the test above and here.
    GiveModesBack(/*in_background=*/true);
  } else if (g_terminal.fd >= 0) {
    // A parent of the run (the launcher, a script, find) stopped first and
    // the shell has taken the terminal: its prompt still gets a shown
    // cursor and the modes it had, with SIGTTOU held so that neither stops
    // the job. No row is ended over the shell's rows; the run is drawn
    // again when it is brought back, as after any stop.
    if (!g_lent) {
      ShowCursorNow();
      g_away = 1;
    }
    GiveModesBack(/*in_background=*/true);
  }
  errno = saved_errno;
}

bool ReturnToTerminal() {
  int saved_errno = errno;
  bool redraw = false;
  if (InForeground()) {
    TakeModes(false);
    if (!g_lent && g_away) {
      g_away = 0;
      redraw = true;
    }
  }
  errno = saved_errno;
  return redraw;
}

bool FoundBackInForeground() {
  if (!g_away) return false;
  // Not cut into by a continue that would take the terminal back too.
  HeldSignals held;  // no handler cuts in
  return ReturnToTerminal();
}

void RestoreTerminal() {
  int saved_errno = errno;
  HeldStops held;
  if (InForeground()) {
    if (!g_lent && !g_away) {
      EndScreenRow();
      ShowCursorNow();
    }
    GiveModesBack();
  }
  errno = saved_errno;
}

}  // namespace common
