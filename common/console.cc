// console.cc: the screen on a Linux terminal.
//
// What the terminal is sent, and why so little:
//   CR LF          line end; on the last row it scrolls, as the programs expect
//   ESC [ n A/B    cursor up/down n rows, relative to where we know it stands
//   CR, ESC [ n C/D  column 1, cursor right/left n columns
//   civis / cnorm  hide and show the cursor, from terminfo (ANSI ?25l/?25h
//                  when the terminal type is unknown)
//   ESC [ 6 n      asked once at start, with a short bounded wait, to learn
//                  the row the program starts on; only from the foreground
// Every move is relative, so the drawing is right wherever the program
// starts, even if the terminal never answers. After column 80 the console
// sends its own line end, so a wider terminal shows what an 80-column one
// would. A cell that already shows the glyph asked for is not sent again.
#include "common/console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "common/charset.h"
#include "common/failure.h"
#include "common/io.h"
#include "common/terminfo.h"

namespace common {
namespace {

volatile std::sig_atomic_t g_break_pending = 0;

void OnInterrupt(int) { g_break_pending = 1; }

// A pending terminal output stays bounded; beyond this it is sent at once.
constexpr std::size_t kOutputChunk = 4096;

// How long the terminal gets to answer the position query.
constexpr int kQueryMilliseconds = 200;

long MillisecondsSince(const timespec& start) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
}

// Asks the terminal where the cursor stands. Only a foreground process may
// change the terminal's mode; others keep the default of row 1.
bool QueryCursor(int fd, int* row, int* column) {
  if (tcgetpgrp(fd) != getpgrp()) return false;
  termios saved;
  if (tcgetattr(fd, &saved) != 0) return false;
  termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &raw) != 0) return false;
  (void)WriteAll(fd, "\x1b[6n");
  std::string answer;
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  while (answer.find('R') == std::string::npos) {
    long left = kQueryMilliseconds - MillisecondsSince(start);
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buf[32];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
  }
  tcsetattr(fd, TCSANOW, &saved);
  std::size_t esc = answer.rfind("\x1b[");
  if (esc == std::string::npos) return false;
  int r = 0, c = 0;
  if (std::sscanf(answer.c_str() + esc, "\x1b[%d;%dR", &r, &c) != 2) return false;
  *row = r;
  *column = c;
  return r >= 1 && c >= 1;
}

Console::Setup SetupForThisProcess() {
  Console::Setup setup;
  setup.glyphs = GlyphsForLocale();
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return setup;  // no controlling terminal: plain rows
  setup.terminal_fd = fd;
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0) setup.rows = size.ws_row;
  int row = 1, column = 1;
  if (QueryCursor(fd, &row, &column)) {
    setup.start_row = row < setup.rows ? row : setup.rows;
    setup.start_column = column <= Console::kColumns ? column : Console::kColumns;
  }
  ReadCursorCapabilities(fd, &setup.hide_cursor, &setup.show_cursor);
  return setup;
}

}  // namespace

void InstallBreakHandler() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
}

bool BreakPending() { return g_break_pending != 0; }
void ClearBreak() { g_break_pending = 0; }

Console::Console(Setup setup)
    : terminal_fd_(setup.terminal_fd),
      plain_fd_(setup.plain_fd),
      rows_(setup.terminal_fd >= 0 ? setup.rows : INT_MAX),
      row_(setup.terminal_fd >= 0 ? setup.start_row : 1),
      column_(setup.terminal_fd >= 0 ? setup.start_column : 1),
      sent_row_(row_),
      sent_column_(column_),
      hide_(std::move(setup.hide_cursor)),
      show_(std::move(setup.show_cursor)),
      glyphs_(std::move(setup.glyphs)) {
  if (terminal_fd_ >= 0) {
    cells_.assign(static_cast<std::size_t>(rows_) * kColumns, kUnknown);
  }
}

Console::~Console() { Flush(); }

Console& Console::ForThisProcess() {
  static Console* console = new Console(SetupForThisProcess());
  return *console;
}

std::uint16_t& Console::Cell(int row, int column) {
  return cells_[static_cast<std::size_t>(row - 1) * kColumns +
                static_cast<std::size_t>(column - 1)];
}

void Console::CheckBreak() {
  if (g_break_pending) throw UserBreak{};
}

void Console::WriteText(std::string_view cp437) {
  CheckBreak();
  for (char c : cp437) PutGlyph(static_cast<unsigned char>(c));
  // Whatever changed is shown now; a pass that changed nothing sends nothing.
  if (!out_.empty()) Flush();
}

void Console::PutGlyph(unsigned char byte) {
  if (terminal_fd_ >= 0) {
    std::uint16_t& cell = Cell(row_, column_);
    if (cell != byte) {
      SyncCursor();
      out_ += glyphs_[byte];
      cell = byte;
      sent_column_ = column_ + 1;
    }
  } else {
    if (page_.size() < static_cast<std::size_t>(row_)) page_.resize(row_);
    std::string& line = page_[static_cast<std::size_t>(row_ - 1)];
    if (line.size() < static_cast<std::size_t>(column_)) line.resize(column_, ' ');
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
    // Go to our row first: a line end there scrolls exactly when ours does.
    MoveToRow();
    out_ += "\r\n";
    if (row_ == rows_) {
      Scroll();
    } else {
      ++row_;
    }
    sent_row_ = row_;
    sent_column_ = 1;
  } else {
    ++row_;
  }
  column_ = 1;
}

void Console::Scroll() {
  std::memmove(cells_.data(), cells_.data() + kColumns,
               (cells_.size() - kColumns) * sizeof(std::uint16_t));
  // The row that scrolls in is blank on the terminal.
  std::fill(cells_.end() - kColumns, cells_.end(), static_cast<std::uint16_t>(' '));
}

void Console::MoveCursor(int column, int row) {
  if (column < 1 || column > kColumns || row < 1 || row > rows_) return;
  if (terminal_fd_ < 0 && row > static_cast<int>(page_.size()) + 1) return;
  column_ = column;
  row_ = row;
  if (terminal_fd_ < 0 && page_.size() < static_cast<std::size_t>(row)) page_.resize(row);
}

void Console::MoveToRow() {
  if (sent_row_ == row_) return;
  char move[32];
  int rows = row_ - sent_row_;
  std::snprintf(move, sizeof move, "\x1b[%d%c", rows < 0 ? -rows : rows, rows < 0 ? 'A' : 'B');
  out_ += move;
  sent_row_ = row_;
}

void Console::SyncCursor() {
  char move[32];
  MoveToRow();
  if (sent_column_ != column_) {
    if (column_ == 1 || sent_column_ > kColumns) {
      // Also ends the wait for a wrap after column 80.
      out_ += '\r';
      sent_column_ = 1;
    }
    int columns = column_ - sent_column_;
    if (columns != 0) {
      std::snprintf(move, sizeof move, "\x1b[%d%c", columns < 0 ? -columns : columns,
                    columns < 0 ? 'D' : 'C');
      out_ += move;
    }
    sent_column_ = column_;
  }
}

void Console::HideCursor() {
  if (terminal_fd_ >= 0) out_ += hide_;
}

void Console::ShowCursor() {
  if (terminal_fd_ >= 0) out_ += show_;
}

void Console::Send(std::string_view bytes) {
  (void)WriteAll(terminal_fd_, bytes);  // a terminal gone takes nothing
  bytes_sent_ += bytes.size();
}

void Console::Flush() {
  if (terminal_fd_ < 0) return;
  SyncCursor();
  if (out_.empty()) return;
  Send(out_);
  out_.clear();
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
  (void)WriteAll(plain_fd_, text);
  bytes_sent_ += text.size();
  page_.clear();
  row_ = 1;
  column_ = 1;
}

}  // namespace common
