// terminal.cc: the terminal's modes for the run, and the signal handlers
// that give it back on every way out.
#include "common/terminal.h"

#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "common/failure.h"
#include "common/io.h"
#include "common/source_number.h"

MOVRI_SOURCE_NUMBER(11);

namespace common {
namespace {

// The terminal as the signal handlers see it. Set once, before any handler
// can read it.
struct TerminalState {
  int fd = -1;              // the controlling terminal, -1 for none
  bool registered = false;  // the process console exists
  bool plain = true;        // drawn as plain rows
  bool modes_taken = false;
  termios found{};  // the modes as the run found them
  termios quiet{};  // the same, without echo and line collecting
  char show[64] = {};
  std::size_t show_length = 0;
  char hide[64] = {};
  std::size_t hide_length = 0;
};
TerminalState g_terminal;

// Noted by the console and the handlers, read by the handlers.
volatile std::sig_atomic_t g_break_pending = 0;
volatile std::sig_atomic_t g_cursor_hidden = 0;  // on the terminal
volatile std::sig_atomic_t g_mid_row = 0;        // the cursor is past column 1
volatile std::sig_atomic_t g_stopped = 0;     // by SIGTSTP, not yet taken back
volatile std::sig_atomic_t g_hide_again = 0;  // on being taken back
volatile std::sig_atomic_t g_redraw = 0;      // continued after a stop
volatile std::sig_atomic_t g_resized = 0;     // SIGWINCH
volatile std::sig_atomic_t g_child = 0;       // the running child's pid

// A Ctrl-C with no terminal to act at once is acted on by the next screen
// write, or after this long by the process itself.
constexpr int kBreakGraceMicroseconds = 80000;

// Signals that end the run, passed on to a running child...
constexpr int kFatalSignals[] = {SIGTERM, SIGHUP, SIGQUIT};
// ...and others that end it by default, which the child is left alone by:
// an abort, a limit, a stray user signal.
constexpr int kOtherFatalSignals[] = {SIGABRT, SIGXCPU, SIGUSR1, SIGUSR2};

// The handlers write with WriteAll, which calls write() alone.
void WriteRaw(int fd, const char* bytes, std::size_t length) {
  (void)WriteAll(fd, std::string_view(bytes, length));
}

// Only the foreground may change the terminal's modes; a background
// process that tried would be stopped for it.
bool InForeground(int fd) { return ::tcgetpgrp(fd) == ::getpgrp(); }

void SetHandler(int signal, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // One way out at a time: the other signals wait until it is done.
  sigaddset(&action.sa_mask, SIGINT);
  for (int fatal : kFatalSignals) sigaddset(&action.sa_mask, fatal);
  sigaddset(&action.sa_mask, SIGTSTP);
  action.sa_flags = flags;
  ::sigaction(signal, &action, nullptr);
}

// Gives `signal` its default action and lets it through.
void DefaultAndUnblock(int signal) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
}

// Ends the process by `signal` with its default action.
[[noreturn]] void DieBy(int signal) {
  DefaultAndUnblock(signal);
  ::raise(signal);
  ::_exit(128 + signal);
}

void OnInterrupt(int) {
  g_break_pending = 1;
  if (!g_terminal.registered) return;
  if (!g_terminal.plain) {
    // The screen is on the terminal as it stands: nothing waits to be
    // written, so the run ends here, whatever call it was in.
    RestoreTerminal();
    ::_exit(kUserBreakExitCode);
  }
  // Plain rows are written out by the way out of the next screen write;
  // should none come, the grace timer ends the run.
  itimerval grace{};
  grace.it_value.tv_usec = kBreakGraceMicroseconds;
  ::setitimer(ITIMER_REAL, &grace, nullptr);
}

void OnBreakGraceOver(int) {
  if (!g_break_pending) return;
  RestoreTerminal();
  ::_exit(kUserBreakExitCode);
}

void OnFatal(int signal) {
  pid_t child = static_cast<pid_t>(g_child);
  bool passed_on = std::find(std::begin(kFatalSignals), std::end(kFatalSignals),
                             signal) != std::end(kFatalSignals);
  if (child > 0 && passed_on) {
    // The child would otherwise go on alone: it ends the same way first.
    ::kill(child, signal);
    int status;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  RestoreTerminal();
  DieBy(signal);
}

void TakeTerminalBack() {
  if (g_terminal.modes_taken && InForeground(g_terminal.fd))
    ::tcsetattr(g_terminal.fd, TCSANOW, &g_terminal.quiet);
  if (!g_stopped) return;
  g_stopped = 0;
  if (g_hide_again && g_terminal.hide_length > 0) {
    WriteRaw(g_terminal.fd, g_terminal.hide, g_terminal.hide_length);
    g_cursor_hidden = 1;
  }
  g_redraw = 1;
}

void OnStop(int) {
  int saved_errno = errno;
  // A session leader's group has no shell to continue it: the system
  // drops the stop, so the terminal stays as it is.
  bool can_stop = ::getsid(0) != ::getpid();
  bool own_screen = g_child == 0;
  if (can_stop && own_screen) {
    g_hide_again = g_cursor_hidden;
    RestoreTerminal();
    g_stopped = 1;
  }
  if (can_stop) {
    DefaultAndUnblock(SIGTSTP);
    ::raise(SIGTSTP);
    // Continued.
    SetHandler(SIGTSTP, OnStop, SA_RESTART);
    if (own_screen) TakeTerminalBack();
  }
  errno = saved_errno;
}

void OnContinue(int) {
  int saved_errno = errno;
  if (g_child == 0 && g_terminal.fd >= 0) TakeTerminalBack();
  errno = saved_errno;
}

void OnResize(int) { g_resized = 1; }

void RestoreAtExit() { RestoreTerminal(); }

void Remember(std::string_view text, char* into, std::size_t* length) {
  *length = std::min(text.size(), sizeof g_terminal.show);
  std::memcpy(into, text.data(), *length);
}

}  // namespace

void AdoptTerminal(int fd, bool plain, std::string_view hide,
                   std::string_view show) {
  g_terminal.fd = fd;
  g_terminal.plain = plain;
  Remember(hide, g_terminal.hide, &g_terminal.hide_length);
  Remember(show, g_terminal.show, &g_terminal.show_length);
  g_terminal.registered = true;
  std::atexit(RestoreAtExit);
}

bool IsProcessTerminal(int fd) { return fd >= 0 && fd == g_terminal.fd; }

void SilenceTerminalKeys() {
  int fd = g_terminal.fd;
  if (fd < 0 || g_terminal.modes_taken || !InForeground(fd)) return;
  termios found;
  if (::tcgetattr(fd, &found) != 0) return;
  termios quiet = found;
  // Signals still come from their keys; output is processed as before.
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
  quiet.c_cc[VMIN] = 1;
  quiet.c_cc[VTIME] = 0;
  g_terminal.found = found;
  g_terminal.quiet = quiet;
  // Never TCSAFLUSH: keys typed before the run stay for the shell.
  if (::tcsetattr(fd, TCSANOW, &quiet) == 0) g_terminal.modes_taken = true;
}

void NoteCursorHidden(bool hidden) { g_cursor_hidden = hidden; }

void NoteMidRow(bool mid_row) { g_mid_row = mid_row; }

bool TakeRedrawRequest() {
  if (!g_redraw) return false;
  g_redraw = 0;
  return true;
}

bool TakeResizeRequest() {
  if (!g_resized) return false;
  g_resized = 0;
  return true;
}

void InstallBreakHandler() {
  SetHandler(SIGINT, OnInterrupt, SA_RESTART);
  SetHandler(SIGALRM, OnBreakGraceOver, SA_RESTART);
}

void InstallSignalHandlers() {
  InstallBreakHandler();
  for (int fatal : kFatalSignals) SetHandler(fatal, OnFatal, SA_RESTART);
  for (int fatal : kOtherFatalSignals) SetHandler(fatal, OnFatal, SA_RESTART);
  SetHandler(SIGTSTP, OnStop, SA_RESTART);
  SetHandler(SIGCONT, OnContinue, SA_RESTART);
  SetHandler(SIGWINCH, OnResize, SA_RESTART);
}

bool BreakPending() { return g_break_pending != 0; }

void ClearBreak() {
  g_break_pending = 0;
  itimerval off{};
  ::setitimer(ITIMER_REAL, &off, nullptr);
}

void SetRunningChild(pid_t child) {
  g_child = static_cast<std::sig_atomic_t>(child);
}

void RestoreTerminal() {
  int saved_errno = errno;
  int fd = g_terminal.fd;
  if (fd >= 0) {
    if (g_mid_row) {
      WriteRaw(fd, "\r\n", 2);
      g_mid_row = 0;
    }
    if (g_cursor_hidden) {
      WriteRaw(fd, g_terminal.show, g_terminal.show_length);
      g_cursor_hidden = 0;
    }
    if (g_terminal.modes_taken && InForeground(fd))
      ::tcsetattr(fd, TCSANOW, &g_terminal.found);
  }
  errno = saved_errno;
}

}  // namespace common
