// pty_harness.h: runs a program the way a user or a cron job would, and
// records what it leaves behind.
//
// On a terminal (Terminal::kPty) the program gets a pseudo-terminal (80x25
// unless asked otherwise) as its controlling terminal. Everything it sends to
// the terminal is fed into a terminal emulator (libvterm), and what the
// emulator answers (for example the reply to a cursor position query) goes back
// to the program, so the program sees a real terminal. The result is the screen
// as a person would see it: rows of UTF-8 text, single cells, the cursor and
// whether it is visible.
//
// With `shell` set the program runs as a shell's foreground job: in a
// process group of its own, under a small job-control shell that takes the
// terminal back when the job stops or ends, continues it when "fg" (or, in
// the background, "bg") is typed, and reports the terminal's modes at each
// stop and at the end, and the keys left waiting for it.
//
// Without a terminal (Terminal::kNone) the program runs in a new session
// with no controlling terminal, standard input from /dev/null and its
// standard output and error captured in files, as under cron or CI.
#ifndef TESTS_E2E_PTY_HARNESS_H_
#define TESTS_E2E_PTY_HARNESS_H_

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_files.h"

namespace e2e {

inline constexpr int kRows = 25;
inline constexpr int kColumns = 80;

// A snapshot of the emulator's screen.
class Screen {
 public:
  explicit Screen(int rows = kRows, int columns = kColumns);

  // Row `row` (1-based) as UTF-8, trailing blanks trimmed.
  std::string Row(int row) const;
  // The text of one cell, 1-based; " " for a blank cell.
  std::string CellText(int row, int column) const;
  // All rows, trimmed; index 0 is row 1.
  std::vector<std::string> Rows() const;
  // The rows joined by newlines, trailing empty rows left out (for messages).
  std::string Text() const;

  void SetCell(int row, int column, std::string text);
  bool cursor_visible() const { return cursor_visible_; }
  void SetCursorVisible(bool visible) { cursor_visible_ = visible; }
  int rows() const { return rows_; }
  int columns() const { return columns_; }

 private:
  int rows_;
  int columns_;
  std::vector<std::string> cells_;  // rows * columns, row-major
  bool cursor_visible_ = true;
};

enum class Terminal { kPty, kNone };

// Bytes typed on the program's terminal once (or a signal sent), either
// `delay` after the start (or after the input before it) or, when `when` is
// given, `delay` after the screen first satisfies it.
struct Input {
  std::string bytes;
  std::chrono::milliseconds delay{0};
  std::function<bool(const Screen&)> when;
  // Not 0: this signal is sent instead of the bytes, to the terminal's
  // foreground process group as the terminal itself would, or with
  // `to_program_only` to the program's process alone (needs `shell`).
  int signal = 0;
  bool to_program_only = false;
  // Not 0: the terminal is resized to this many columns instead (the
  // emulator with it), which signals the foreground as a window would.
  int resize_columns = 0;
};

struct RunOptions {
  // argv[0] is the path of the program (no PATH search).
  std::vector<std::string> argv;
  // Working directory of the program; empty keeps the test's.
  std::string cwd;
  // "NAME=value" sets, "NAME" alone removes. Applied over the test's own
  // environment, from which LANG, LC_*, TERM, COLUMNS and LINES are removed
  // first so that runs do not depend on who starts the tests.
  std::vector<std::string> env = {"TERM=xterm", "LANG=C.UTF-8"};
  Terminal terminal = Terminal::kPty;
  // Line ends fed to the emulator before the program starts, so that it
  // starts further down (24 puts it on the last row); then `prefill_text`.
  int prefill_rows = 0;
  std::string prefill_text;
  // The terminal's size (the emulator's and the one the program reads).
  int rows = kRows;
  int columns = kColumns;
  // Keys typed before the program starts: they wait in the terminal's
  // input queue (and are echoed, as the line discipline does).
  std::string typed_before;
  // False: the emulator's answers to queries never reach the program.
  bool answer_queries = true;
  // Runs the program as a job under a small job-control shell (see above).
  bool shell = false;
  // The shell takes the terminal back and shows its prompt as soon as its
  // own child has stopped, as an interactive shell does, and only then
  // waits for the rest of the job (a scanner under that child) to stop
  // before it looks at the modes. By default it waits first.
  bool shell_takes_terminal_at_once = false;
  // The shell sets `stty tostop` before the job starts: a background
  // process that writes to the terminal is stopped for it.
  bool tostop = false;
  // Files for the program's standard output and error. Empty: the terminal
  // (kPty) or a scratch file read back (kNone).
  std::string stdout_path;
  std::string stderr_path;
  std::optional<Input> input;
  // Further inputs, each due after the one before it has been sent.
  std::vector<Input> more_input;
  // The program is killed and the run marked timed out after this long.
  std::chrono::milliseconds timeout{20000};
  // Runs in the child after fork, before chdir and exec (mount namespaces,
  // dropping privileges). Returning false ends the child with code 126.
  // Without a terminal the program is spawned, or forked when this is set.
  std::function<bool()> child_setup;
};

struct RunResult {
  bool exited = false;  // ended by exit(); then exit_code is valid
  int exit_code = -1;
  int signal = 0;  // the signal that ended it, when not exited
  bool timed_out = false;
  int exec_error = 0;  // errno of a failed exec, 0 when it ran
  bool input_sent = false;  // the first input
  int inputs_sent = 0;      // of `input` and `more_input` together

  std::string output;  // every byte the program sent to the terminal
  Screen screen;
  std::vector<std::string>
      scrollback;      // rows scrolled off the top, oldest first
  int cursor_row = 1;  // 1-based
  int cursor_column = 1;
  bool cursor_visible = true;
  bool cursor_was_hidden = false;  // hidden at some moment during the run

  std::string stdout_text;
  std::string stderr_text;

  // With `shell`: what the shell found once the job had ended.
  bool shell_reported = false;
  bool modes_as_found = false;  // the terminal's modes as before the job
  bool echo_after = false;      // ECHO and ICANON after the job
  bool canonical_after = false;
  std::string waiting_input;  // keys left in the input queue for the shell
  int stops = 0;              // times the job stopped
  int stops_with_other_modes = 0;  // stops that left the shell other modes
  // Some process of the job's group still lived when the job ended: the
  // program left something it started running.
  bool group_outlived = false;

  std::string Row(int row) const { return screen.Row(row); }
  std::string CellText(int row, int column) const {
    return screen.CellText(row, column);
  }
  // How the run ended and what the screen shows, for assertion messages.
  std::string Describe() const;
};

RunResult RunProgram(const RunOptions& options);

// Scratch directories and whole files, as the unit tests have them.
using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;

}  // namespace e2e

#endif  // TESTS_E2E_PTY_HARNESS_H_
