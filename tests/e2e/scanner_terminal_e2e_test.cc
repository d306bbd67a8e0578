// scanner_terminal_e2e_test.cc: the scanner on the terminals people use:
// narrow ones, keys typed during and before a run, terminal types, a
// charset without the drawing glyphs, signals, Ctrl-Z and "fg". Each run
// is a job under the harness's job-control shell, so the terminal's modes
// after it and the keys it left for the shell are checked too.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/terminal_e2e.h"

namespace e2e {
namespace {

TEST_F(ScannerTerminal, NarrowTerminalsShowTheEightyColumnRowsWrapped) {
  const std::string long_name(44 - 4, 'n');  // the intro ends in column 80
  Write(long_name + ".jdt", "...uno\r\n");
  for (const std::string& name : {std::string("foo.jdt"), long_name + ".jdt"}) {
    const std::vector<std::string> reference = Reference(name);
    ASSERT_GE(reference.size(), 13u);
    // 61: the bar line fills the row; 56: the last cell is the last column;
    // 36 and 37: the first cell opens a row, or ends one.
    for (int width : {120, 79, 61, 60, 56, 41, 40, 37, 36, 30, 20}) {
      SCOPED_TRACE(name + " at " + std::to_string(width) + " columns");
      RunOptions options = JobOptions({name});
      options.columns = width;
      RunResult r = Fresh(options);
      ASSERT_TRUE(r.exited && r.exit_code == 0) << r.Describe();
      const std::vector<std::string> expected =
          Wrapped(reference, std::min(width, 80));
      EXPECT_EQ(Joined(expected), Joined(Shown(r.screen))) << r.Describe();
      EXPECT_EQ(static_cast<int>(expected.size()) + 1, r.cursor_row);
      ExpectTerminalAsFound(r);
    }
  }
}

// A window made narrower during the scan: the run's rows are drawn again
// below, wrapped at the new width, and the rest lands in place there.
TEST_F(ScannerTerminal, ShrinkingTheWindowDuringTheScanRedrawsTheRowsWrapped) {
  WriteBig("big.txt");
  const std::vector<std::string> reference = Reference("big.txt");
  RunOptions options = JobOptions({"big.txt"});
  options.input = Input{"", {}, BarStarted};
  options.input->resize_columns = 50;
  RunResult r = Fresh(options);
  ASSERT_TRUE(r.exited && r.exit_code == 0) << r.Describe();
  ASSERT_TRUE(r.input_sent);
  const std::vector<std::string> expected = Wrapped(reference, 50);
  std::vector<std::string> rows = Shown(r.screen);
  ASSERT_GT(rows.size(), expected.size()) << r.Describe();
  std::vector<std::string> last(rows.end() - static_cast<long>(expected.size()),
                                rows.end());
  EXPECT_EQ(Joined(expected), Joined(last)) << r.Describe();
  EXPECT_EQ(static_cast<int>(rows.size()) + 1, r.cursor_row);
  ExpectTerminalAsFound(r);
}

TEST_F(ScannerTerminal, KeysTypedDuringTheRunStayUnseenForTheShell) {
  WriteBig("big.txt");
  const std::vector<std::string> reference = Reference("big.txt");
  RunOptions options = JobOptions({"big.txt"});
  options.input = Input{"ls\r", {}, BarStarted};
  RunResult r = Fresh(options);
  ASSERT_TRUE(r.exited && r.exit_code == 0) << r.Describe();
  ASSERT_TRUE(r.input_sent);
  EXPECT_EQ(Joined(reference), Joined(Shown(r.screen))) << r.Describe();
  EXPECT_EQ("ls\n", r.waiting_input);
  ExpectTerminalAsFound(r);
}

// Typed before the run (and echoed by the terminal then): the shell still
// gets the line afterwards, and nothing is asked of a terminal that never
// answers.
TEST_F(ScannerTerminal, KeysTypedBeforeTheRunReachTheShellAndNothingIsAsked) {
  const std::vector<std::string> reference = Reference("foo.jdt");
  RunOptions options = JobOptions({"foo.jdt"});
  options.typed_before = "echo hi\r";
  options.answer_queries = false;
  RunResult r = Fresh(options);
  ASSERT_TRUE(r.exited && r.exit_code == 0) << r.Describe();
  std::vector<std::string> expected = {"echo hi"};
  expected.insert(expected.end(), reference.begin(), reference.end());
  EXPECT_EQ(Joined(expected), Joined(Shown(r.screen))) << r.Describe();
  EXPECT_EQ("echo hi\n", r.waiting_input);
  EXPECT_EQ(std::string::npos, r.output.find("\x1b[6n")) << "a query was sent";
  ExpectTerminalAsFound(r);
}

TEST_F(ScannerTerminal, EveryTerminalTypeShowsTheSameScreen) {
  const std::vector<std::string> reference = Reference("foo.jdt");
  struct Case {
    std::string term;  // "" leaves TERM unset
    bool hides_cursor;
    bool escapes;
  };
  const Case cases[] = {
      {"xterm-256color", true, true},
      {"screen", true, true},
      {"linux", true, true},
      {"vt100", false, true},  // no civis
      {"", true, true},
      {"no-such-terminal", true, true},
      {"dumb", false, false},  // no cursor moves: the plain rows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("TERM=" + c.term);
    RunOptions options = JobOptions({"foo.jdt"});
    options.env = {c.term.empty() ? "TERM" : "TERM=" + c.term, "LANG=C.UTF-8"};
    options.answer_queries = false;
    RunResult r = Fresh(options);
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.Describe();
    EXPECT_EQ(Joined(reference), Joined(Shown(r.screen))) << r.Describe();
    EXPECT_EQ(c.hides_cursor, r.cursor_was_hidden);
    EXPECT_EQ(c.escapes, r.output.find('\x1b') != std::string::npos);
    ExpectTerminalAsFound(r);
  }
}

// In a charset without the rule, shade and block glyphs, each shows as an
// ASCII stand-in of its own; the collection file keeps its CP437 bytes.
TEST_F(ScannerTerminal, ACharsetWithoutDrawingGlyphsShowsAsciiStandIns) {
  const std::string locales = dir_.File("locales");
  ASSERT_EQ(0, ::mkdir(locales.c_str(), 0755));
  const std::string make = "localedef -i en_US -f ISO-8859-1 " + locales +
                           "/en_US.ISO-8859-1 >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0)
    GTEST_SKIP() << "cannot build an ISO-8859-1 locale here";
  RunOptions options = JobOptions({"foo.jdt"});
  options.env = {"TERM=xterm", "LANG=en_US.ISO-8859-1", "LOCPATH=" + locales};
  RunResult r = Fresh(options);
  ASSERT_TRUE(r.exited && r.exit_code == 0) << r.Describe();
  EXPECT_EQ(std::string(23, ' ') + std::string(33, '='), r.Row(3));
  std::string bar = " Total revisado del archivo:     0% ";
  for (int column = 37; column <= 56; ++column)
    bar += (column == 37 || column == 43 || column == 50 || column == 56) ? '#'
                                                                          : ':';
  EXPECT_EQ(bar + " 100%", r.Row(7)) << r.Describe();
  EXPECT_TRUE(Read(kCollectionName).starts_with(CollectionHeading()));
  ExpectTerminalAsFound(r);
}

// Each signal ends the run as it should, and the terminal is left usable:
// the cursor shown at the start of a row below the bar, the modes as found.
TEST_F(ScannerTerminal, SignalsEndTheRunAndLeaveTheTerminalAsFound) {
  WriteBig("big.txt");
  struct Case {
    std::string name;
    Input input;
    int exit_code;  // -1: ended by `signal`
    int signal;
  };
  const Case cases[] = {
      {"Ctrl-C", Input{"\x03", {}, BarStarted}, 255, 0},
      {"Ctrl-\\", Input{"\x1c", {}, BarStarted}, -1, SIGQUIT},
      {"SIGTERM", Input{"", {}, BarStarted, SIGTERM, true}, -1, SIGTERM},
      {"SIGHUP", Input{"", {}, BarStarted, SIGHUP, true}, -1, SIGHUP},
      {"SIGQUIT", Input{"", {}, BarStarted, SIGQUIT, true}, -1, SIGQUIT},
      {"SIGABRT", Input{"", {}, BarStarted, SIGABRT, true}, -1, SIGABRT},
      {"SIGUSR1", Input{"", {}, BarStarted, SIGUSR1, true}, -1, SIGUSR1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options = JobOptions({"big.txt"});
    options.input = c.input;
    RunResult r = Fresh(options);
    ASSERT_TRUE(r.input_sent) << r.Describe();
    if (c.exit_code >= 0) {
      ASSERT_TRUE(r.exited) << r.Describe();
      EXPECT_EQ(c.exit_code, r.exit_code);
    } else {
      ASSERT_FALSE(r.exited) << r.Describe();
      EXPECT_EQ(c.signal, r.signal);
    }
    ExpectTerminalAsFound(r);
    // The bar row stays whole, and the cursor has gone below it.
    EXPECT_TRUE(r.Row(7).starts_with(" Total revisado del archivo:"));
    EXPECT_TRUE(r.Row(7).ends_with(" 100%")) << r.Describe();
    EXPECT_EQ(8, r.cursor_row) << r.Describe();
    EXPECT_EQ(0, ResultRow(r));
  }
}

// Ctrl-Z gives the shell a usable terminal; "fg" draws the run's rows
// again below the shell's, and the rest of the run lands in place there.
TEST_F(ScannerTerminal, CtrlZStopsAndFgRedrawsTheRunInPlace) {
  WriteBig("big.txt");
  const std::vector<std::string> reference = Reference("big.txt");
  RunOptions options = JobOptions({"big.txt"});
  options.input = Input{"\x1a", {}, BarStarted};
  options.more_input = {Input{"fg\r", {}, [](const Screen& s) {
                                for (int row = 1; row <= s.rows(); ++row)
                                  if (s.Row(row) == "$") return true;
                                return false;
                              }}};
  RunResult r = Fresh(options);
  ASSERT_TRUE(r.exited && r.exit_code == 0) << r.Describe();
  ASSERT_EQ(2, r.inputs_sent) << r.Describe();
  EXPECT_EQ(1, r.stops);
  std::vector<std::string> rows = Shown(r.screen);
  // Rows 1 to 7: the run up to its bar, as stopped; then the shell.
  ASSERT_GE(rows.size(), 9u) << r.Describe();
  EXPECT_TRUE(rows[6].starts_with(" Total revisado del archivo:"));
  EXPECT_EQ("[9]+  Stopped", rows[7]) << r.Describe();
  EXPECT_EQ("$ fg", rows[8]) << "the shell's echo is back\n" << r.Describe();
  std::vector<std::string> after(rows.begin() + 9, rows.end());
  EXPECT_EQ(Joined(reference), Joined(after)) << r.Describe();
  ExpectTerminalAsFound(r);
}

// A failure stop's line starts on a row of its own, below the whole bar.
TEST_F(ScannerTerminal, FailureLineStartsOnARowOfItsOwn) {
  ASSERT_EQ(0, ::mkdir(Path(kCollectionName).c_str(), 0755));
  RunResult r = RunProgram(JobOptions({"foo.jdt"}));
  ASSERT_TRUE(r.exited) << r.Describe();
  EXPECT_EQ(5, r.exit_code);
  EXPECT_TRUE(r.Row(7).ends_with(" 100%")) << r.Describe();
  EXPECT_TRUE(r.Row(8).starts_with("Runtime error 005 at ")) << r.Describe();
  ExpectTerminalAsFound(r);
}

// True when a scanner run on `name` waits in the kernel for a FIFO's
// writer or its first bytes (as /proc shows it).
bool ScannerWaitsToOpenAFifo(const std::string& name) {
  const std::string wanted = "MOVRISKA.EXE" + std::string(1, '\0') + name;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string dir = entry.path().string();
    if (ReadFile(dir + "/cmdline").find(wanted) == std::string::npos) continue;
    // Opening it, or polling it for its first bytes.
    const std::string wchan = ReadFile(dir + "/wchan");
    if (wchan == "wait_for_partner" || wchan.find("poll") != std::string::npos)
      return true;
  }
  return false;
}

// Ctrl-C while the scanner waits in a call that may never return: opening
// a FIFO that nobody writes to. Also where the screen is plain rows (a
// terminal type that cannot move the cursor), which only the way out writes.
TEST_F(ScannerTerminal, CtrlCEndsTheRunWhileItWaitsInABlockingCall) {
  ASSERT_EQ(0, ::mkfifo(Path("slow.jdt").c_str(), 0644));
  for (const char* term : {"TERM=xterm", "TERM=dumb"}) {
    SCOPED_TRACE(term);
    RunOptions options = JobOptions({"slow.jdt"});
    options.env = {term, "LANG=C.UTF-8"};
    options.timeout = std::chrono::seconds(10);
    const auto since = std::chrono::steady_clock::now();
    options.input =
        Input{"\x03", std::chrono::milliseconds(50), [since](const Screen&) {
                return ScannerWaitsToOpenAFifo("slow.jdt") ||
                       std::chrono::steady_clock::now() - since >
                           std::chrono::seconds(3);
              }};
    RunResult r = Fresh(options);
    ASSERT_TRUE(r.input_sent) << r.Describe();
    ASSERT_FALSE(r.timed_out) << r.Describe();
    ASSERT_TRUE(r.exited) << r.Describe();
    EXPECT_EQ(255, r.exit_code);
    EXPECT_EQ(0, ResultRow(r));
    EXPECT_FALSE(r.Row(7).starts_with(" Total")) << "the file never opened";
    ExpectTerminalAsFound(r);
  }
}

}  // namespace
}  // namespace e2e
