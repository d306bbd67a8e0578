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
// While the scanner runs the terminal neither echoes keys nor collects
// lines: typed keys wait, unseen, in the input queue for the shell.
#include "common/console.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/charset.h"
#include "common/failure.h"

// Last: terminfo's header defines short macros (columns, lines) that would
// clash with ordinary names above.
#include <curses.h>
#include <term.h>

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

volatile std::sig_atomic_t g_break_pending = 0;
volatile std::sig_atomic_t g_cursor_hidden = 0;  // the terminal's cursor is
volatile std::sig_atomic_t g_mid_row =
    0;  // the terminal's cursor is past column 1
volatile std::sig_atomic_t g_stopped =
    0;  // stopped by SIGTSTP, not yet taken back
volatile std::sig_atomic_t g_hide_again = 0;
volatile std::sig_atomic_t g_redraw = 0;   // continued after a stop
volatile std::sig_atomic_t g_resized = 0;  // SIGWINCH
volatile std::sig_atomic_t g_child = 0;

// A Ctrl-C with no terminal to act at once is acted on by the next screen
// write, or after this long by the process itself.
constexpr int kBreakGraceMicroseconds = 80000;

// A pending terminal output stays bounded; beyond this it is sent at once.
constexpr std::size_t kOutputChunk = 4096;

constexpr int kFatalSignals[] = {SIGTERM, SIGHUP, SIGQUIT};

void WriteRaw(int fd, const char* bytes, std::size_t length) {
  while (length > 0) {
    ssize_t n = ::write(fd, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a terminal that went away takes nothing more
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
}

void WriteAll(int fd, std::string_view bytes) {
  WriteRaw(fd, bytes.data(), bytes.size());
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

// Ends the process by `signal` with its default action.
[[noreturn]] void DieBy(int signal) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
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
  if (child > 0) {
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
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    ::sigaction(SIGTSTP, &stop, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, SIGTSTP);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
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

void Remember(const std::string& text, char* into, std::size_t* length) {
  *length = std::min(text.size(), sizeof g_terminal.show);
  std::memcpy(into, text.data(), *length);
}

Console::Setup SetupForThisProcess() {
  Console::Setup setup;
  setup.glyphs = GlyphsForLocale();
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return setup;  // no controlling terminal: plain rows
  Capabilities caps = ReadCapabilities(fd);
  g_terminal.fd = fd;
  if (caps.can_move) {
    setup.terminal_fd = fd;
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0) {
      if (size.ws_row > 0) setup.rows = size.ws_row;
      if (size.ws_col > 0) setup.width = size.ws_col;
    }
    setup.hide_cursor = caps.hide;
    setup.show_cursor = caps.show;
    Remember(caps.hide, g_terminal.hide, &g_terminal.hide_length);
    Remember(caps.show, g_terminal.show, &g_terminal.show_length);
    g_terminal.plain = false;
  } else {
    setup.plain_fd = fd;  // the plain rows, on the terminal
  }
  g_terminal.registered = true;
  std::atexit(RestoreAtExit);
  return setup;
}

}  // namespace

void InstallBreakHandler() {
  SetHandler(SIGINT, OnInterrupt, SA_RESTART);
  SetHandler(SIGALRM, OnBreakGraceOver, SA_RESTART);
}

void InstallSignalHandlers() {
  InstallBreakHandler();
  for (int fatal : kFatalSignals) SetHandler(fatal, OnFatal, SA_RESTART);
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

void Console::SilenceKeys() {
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
  if (terminal_fd_ < 0 || terminal_fd_ != g_terminal.fd) return;
  if (g_redraw) {
    g_redraw = 0;
    // The shell has had the terminal; its cursor is at column 1 of a row
    // of its own again, after the command that continued the run.
    Redraw(false);
  }
}

void Console::CheckBreak() {
  ActOnSignals();
  if (g_break_pending) throw UserBreak{};
}

void Console::WriteText(std::string_view cp437) {
  CheckBreak();
  if (g_resized && terminal_fd_ >= 0 && terminal_fd_ == g_terminal.fd) {
    g_resized = 0;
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
  if (terminal_fd_ == g_terminal.fd) g_cursor_hidden = 1;
  out_ += hide_;
}

void Console::ShowCursor() {
  if (terminal_fd_ < 0 || show_.empty()) return;
  out_ += show_;
  Flush();
  if (terminal_fd_ == g_terminal.fd) g_cursor_hidden = 0;
}

void Console::Send(std::string_view bytes) {
  WriteAll(terminal_fd_, bytes);
  if (terminal_fd_ == g_terminal.fd)
    g_mid_row = pending_wrap_ || sent_column_ != 1;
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
    Row& last = row;
    sent_line_ =
        last.start + (last.extent == 0 ? 0 : (last.extent - 1) / width_);
    sent_column_ = last.extent == 0 ? 1 : (last.extent - 1) % width_ + 1;
    pending_wrap_ = false;
    if (last.extent > 0) {
      if (sent_column_ == width_) {
        pending_wrap_ = true;
      } else {
        ++sent_column_;
      }
    }
  }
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
  WriteAll(plain_fd_, text);
  page_.clear();
  row_ = 1;
  column_ = 1;
}

}  // namespace common
