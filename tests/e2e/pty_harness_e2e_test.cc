// pty_harness_e2e_test.cc: the harness itself, on programs whose terminal
// output is known, so that a failing scanner test points at the scanner.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/e2e/pty_harness.h"

namespace e2e {
namespace {

// Runs small programs through RunProgram and compares each RunResult with values worked out by
// hand. Shell supplies most of the options: it hands a script to /bin/sh -c, and a test then adds
// prefill, input, redirection or a time limit before the run. The tests share no state, and
// Describe supplies the text for many of the failure messages.
RunOptions Shell(const std::string& script) {
  RunOptions options;
  options.argv = {"/bin/sh", "-c", script};
  return options;
}

TEST(PtyHarness, TextLandsInCellsAndTheCursorFollows) {
  // The octal bytes 342 225 220 are the UTF-8 form of U+2550, one character one column wide. With
  // "c" and "d" it fills columns 1 to 3 of row 2, which leaves the cursor in column 4.
  RunResult r = RunProgram(Shell("printf 'ab\\ncd\\342\\225\\220'"));
  ASSERT_TRUE(r.exited) << r.Describe();
  EXPECT_EQ(0, r.exit_code);
  EXPECT_EQ("ab", r.Row(1));
  EXPECT_EQ("cd\u2550", r.Row(2));
  EXPECT_EQ("c", r.CellText(2, 1));
  EXPECT_EQ("\u2550", r.CellText(2, 3));
  EXPECT_EQ(" ", r.CellText(2, 4));
  EXPECT_EQ(2, r.cursor_row);
  EXPECT_EQ(4, r.cursor_column);
  EXPECT_TRUE(r.cursor_visible);
  EXPECT_FALSE(r.cursor_was_hidden);
  // The terminal's line discipline turns the newline into CR LF.
  EXPECT_EQ("ab\r\ncd\xE2\x95\x90", r.output);
}

TEST(PtyHarness, TracksCursorVisibility) {
  RunResult hidden = RunProgram(Shell("printf '\\033[?25lx'"));
  EXPECT_FALSE(hidden.cursor_visible) << hidden.Describe();
  EXPECT_TRUE(hidden.cursor_was_hidden);

  // The cursor is hidden first and shown again last, so the final state alone would miss it;
  // cursor_was_hidden has to remember the moment.
  RunResult shown =
      RunProgram(Shell("printf '\\033[?25lx\\033[?12l\\033[?25h'"));
  EXPECT_TRUE(shown.cursor_visible) << shown.Describe();
  EXPECT_TRUE(shown.cursor_was_hidden);
}

TEST(PtyHarness, AnswersCursorPositionQueries) {
  RunOptions options;
  options.argv = {PTY_PROBE, "cursor"};
  // Five line ends lead from row 1 to row 6 and "abc" fills columns 1 to 3, hence the answer 6;4.
  // The probe switches ECHO off before asking, so the reply itself does not show up in the row.
  options.prefill_rows = 5;
  options.prefill_text = "abc";
  RunResult r = RunProgram(options);
  ASSERT_TRUE(r.exited) << r.Describe();
  EXPECT_EQ(0, r.exit_code) << r.Describe();
  EXPECT_EQ("abccursor at 6;4", r.Row(6)) << r.Describe();
}

TEST(PtyHarness, ScrollsLikeATerminalOnTheLastRow) {
  RunOptions options = Shell("printf 'x\\ny\\n'");
  options.prefill_text = "top";
  // After 24 line ends "top" is on row 1 and the cursor on row 25. The newline after "x" pushes
  // "top" out, the one after "y" pushes out an empty row, and "x" and "y" end up on rows 23 and
  // 24.
  for (int i = 0; i < 24; ++i) options.prefill_text += "\r\n";
  RunResult r = RunProgram(options);
  ASSERT_TRUE(r.exited) << r.Describe();
  EXPECT_EQ((std::vector<std::string>{"top", ""}), r.scrollback);
  EXPECT_EQ("x", r.Row(23));
  EXPECT_EQ("y", r.Row(24));
  EXPECT_EQ("", r.Row(25));
  EXPECT_EQ(25, r.cursor_row);
}

TEST(PtyHarness, SendsInputOnceTheScreenIsReady) {
  RunOptions options =
      Shell("printf 'ready\\n'; read line; printf 'got:%s\\n' \"$line\"");
  // Waiting for "ready" fixes the layout: keys typed earlier could be echoed ahead of it and shift
  // the rows.
  options.input =
      Input{"abc\r", {}, [](const Screen& s) { return s.Row(1) == "ready"; }};
  RunResult r = RunProgram(options);
  ASSERT_TRUE(r.exited) << r.Describe();
  EXPECT_TRUE(r.input_sent);
  EXPECT_EQ("abc", r.Row(2));  // the terminal's echo
  EXPECT_EQ("got:abc", r.Row(3));

  // Ctrl-C reaches the program as SIGINT through the terminal.
  RunOptions sleeper = Shell("printf 'ready\\n'; exec sleep 10");
  // Because of exec, sleep takes the shell's place, so the signal reported is the one that ended
  // sleep itself.
  sleeper.input =
      Input{"\x03", {}, [](const Screen& s) { return s.Row(1) == "ready"; }};
  RunResult broken = RunProgram(sleeper);
  EXPECT_FALSE(broken.exited) << broken.Describe();
  EXPECT_EQ(SIGINT, broken.signal);
  EXPECT_FALSE(broken.timed_out);
}

TEST(PtyHarness, WithoutTerminalThereIsNoControllingTerminal) {
  // The subshell confines a failed open of /dev/tty: a redirection error on the special builtin
  // ":" may end the shell that runs it, and "echo none" would never be reached.
  const std::string probe =
      "if (: </dev/tty) 2>/dev/null; then echo tty; else echo none; fi;";
  // At end of file read fails, so nothing more is printed and the script ends with a nonzero
  // status; the test therefore checks that it exited, not its code.
  RunOptions options =
      Shell(probe + "echo err >&2; read x && echo stdin-had-data");
  options.terminal = Terminal::kNone;
  RunResult none = RunProgram(options);
  ASSERT_TRUE(none.exited) << none.Describe();
  EXPECT_EQ("none\n", none.stdout_text);
  EXPECT_EQ("err\n", none.stderr_text);
  EXPECT_TRUE(none.output.empty());

  RunResult pty = RunProgram(Shell(probe));
  EXPECT_FALSE(pty.timed_out);
  EXPECT_EQ("tty", pty.Row(1)) << pty.Describe();
}

TEST(PtyHarness, RedirectsStandardStreamsWhileTheTerminalStays) {
  TempDir dir;
  RunOptions options =
      Shell("echo out; echo err >&2; echo screen >/dev/tty; pwd");
  options.cwd = dir.path();
  options.stdout_path = dir.File("out.txt");
  options.stderr_path = dir.File("err.txt");
  RunResult r = RunProgram(options);
  ASSERT_TRUE(r.exited) << r.Describe();
  EXPECT_EQ("out\n" + dir.path() + "\n", r.stdout_text);
  EXPECT_EQ("err\n", r.stderr_text);
  EXPECT_EQ("screen", r.Row(1));
  EXPECT_EQ("", r.Row(2));
}

TEST(PtyHarness, SetsTheEnvironment) {
  RunOptions options = Shell(
      "printf '%s|%s|%s' \"${TERM-unset}\" \"$LANG\" \"${LC_ALL-unset}\"");
  EXPECT_EQ("xterm|C.UTF-8|unset", RunProgram(options).Row(1));
  // This replaces the default list. "TERM" without "=" removes the variable, which ${TERM-unset}
  // tells apart from an empty one.
  options.env = {"TERM", "LANG=C", "LC_ALL=C"};
  EXPECT_EQ("unset|C|C", RunProgram(options).Row(1));
}

TEST(PtyHarness, ReportsExecFailuresAndTimeouts) {
  RunOptions missing;
  missing.argv = {"/nonexistent/program"};
  EXPECT_EQ(ENOENT, RunProgram(missing).exec_error);

  RunOptions slow = Shell("exec sleep 30");
  // Far shorter than the 30 second sleep, so the run can't end by itself first.
  slow.timeout = std::chrono::milliseconds(300);
  RunResult r = RunProgram(slow);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(SIGKILL, r.signal);
}

}  // namespace
}  // namespace e2e
