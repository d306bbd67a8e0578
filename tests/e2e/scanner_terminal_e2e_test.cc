// scanner_terminal_e2e_test.cc: the scanner on the terminals people use:
// narrow ones, keys typed during and before a run, terminal types, a
// charset without the drawing glyphs, signals, Ctrl-Z and "fg". Each run
// is a job under the harness's job-control shell, so the terminal's modes
// after it and the keys it left for the shell are checked too.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/terminal_e2e.h"
#include "tests/support/model_terminal.h"
#include "tests/support/pty_runner.h"

namespace e2e {
namespace {

// Whether the run ended as expected: with `exit_code` when it is 0 or more,
// else killed by `signal`.
testing::AssertionResult EndedAs(const RunResult& r, int exit_code, int signal) {
  if (exit_code >= 0 && r.exited && r.exit_code == exit_code) return testing::AssertionSuccess();
  if (exit_code < 0 && !r.exited && r.signal == signal) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "expected " << (exit_code >= 0 ? "exit code " : "signal ")
                                     << (exit_code >= 0 ? exit_code : signal) << "; "
                                     << r.Describe();
}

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
  auto holds = HoldHalfWay(options, "big.txt");
  options.input = Holds::Once(holds, 0, Input{"", {}, BarStarted});
  options.input->resize_columns = 50;
  options.more_input = {Holds::Releasing(holds, 0)};
  RunResult r = Fresh(options);
  ASSERT_TRUE(r.exited && r.exit_code == 0) << r.Describe();
  ASSERT_EQ(2, r.inputs_sent) << r.Describe();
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
  auto holds = HoldHalfWay(options, "big.txt");
  options.input = Holds::Once(holds, 0, Input{"ls\r", {}, BarStarted});
  options.more_input = {Holds::Releasing(holds, 0)};
  RunResult r = Fresh(options);
  ASSERT_TRUE(r.exited && r.exit_code == 0) << r.Describe();
  ASSERT_EQ(2, r.inputs_sent) << r.Describe();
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
    auto holds = HoldHalfWay(options, "big.txt");
    options.input = Holds::Once(holds, 0, c.input);
    // Let go once the signal is in: a run that ends at its next screen
    // write gets there.
    options.more_input = {Holds::Releasing(holds, 0)};
    RunResult r = Fresh(options);
    ASSERT_TRUE(r.input_sent) << r.Describe();
    ASSERT_TRUE(EndedAs(r, c.exit_code, c.signal));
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
  auto holds = HoldHalfWay(options, "big.txt");
  options.input = Holds::Once(holds, 0, Input{"\x1a", {}, BarStarted});
  options.more_input = {Input{"fg\r", {}, [](const Screen& s) {
                                for (int row = 1; row <= s.rows(); ++row)
                                  if (s.Row(row) == "$") return true;
                                return false;
                              }},
                        Holds::Releasing(holds, 0)};
  RunResult r = Fresh(options);
  ASSERT_TRUE(r.exited && r.exit_code == 0) << r.Describe();
  ASSERT_EQ(3, r.inputs_sent) << r.Describe();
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
    // Sent once the run waits in the kernel to open the FIFO, and not
    // before: then the Ctrl-C has a blocking call to cut short.
    options.input = Input{"\x03", {}, [this](const Screen&) {
                            return ScannerWaitsToOpenAFifo(dir_.path(), "slow.jdt");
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

// The terminal cell (row, column) of a screen column on `row80`'s first
// terminal row, where the terminal is `width` wide.
bool CellFilled(const Screen& s, int first_row, int column, int width) {
  int line = (column - 1) / width;
  return s.CellText(first_row + line, (column - 1) % width + 1) == "\u2588";
}

// The bar's first cell filled, at any width.
std::function<bool(const Screen&)> BarStartedAt(int width) {
  return [width](const Screen& s) {
    for (int row = 1; row <= s.rows(); ++row)
      if (s.Row(row).starts_with(" Total revisado") &&
          CellFilled(s, row, 37, width))
        return true;
    return false;
  };
}

// Filled and shaded cells alike, so that screens at different moments of
// a scan compare equal.
std::vector<std::string> CellsAlike(std::vector<std::string> rows) {
  for (std::string& row : rows) {
    for (std::size_t at; (at = row.find("\u2588")) != std::string::npos;)
      row.replace(at, 3, "\u2592");
  }
  return rows;
}

// Below 61 columns the bar row wraps; every way out by a signal ends below
// its last terminal row, so that nothing lands on its tail.
TEST_F(ScannerTerminal, SignalExitsOnNarrowTerminalsEndBelowTheWholeBar) {
  WriteBig("big.txt");
  const std::vector<std::string> reference = Reference("big.txt");
  ASSERT_GE(reference.size(), 7u);
  const std::vector<std::string> up_to_bar(reference.begin(),
                                           reference.begin() + 7);
  struct Case {
    std::string name;
    std::string bytes;  // typed, or else
    int signal;         // sent to the program
    int exit_code;      // -1: ended by `ends_by`
    int ends_by;
  };
  const Case cases[] = {
      {"Ctrl-C", "\x03", 0, 255, 0},
      {"Ctrl-\\", "\x1c", 0, -1, SIGQUIT},
      {"SIGTERM", "", SIGTERM, -1, SIGTERM},
      {"SIGHUP", "", SIGHUP, -1, SIGHUP},
      {"SIGQUIT", "", SIGQUIT, -1, SIGQUIT},
      {"SIGABRT", "", SIGABRT, -1, SIGABRT},
      {"SIGUSR1", "", SIGUSR1, -1, SIGUSR1},
  };
  for (int width : {20, 40, 60}) {
    const std::vector<std::string> expected =
        CellsAlike(Wrapped(up_to_bar, width));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + " at " + std::to_string(width) + " columns");
      RunOptions options = JobOptions({"big.txt"});
      options.columns = width;
      auto holds = HoldHalfWay(options, "big.txt");
      options.input = Holds::Once(
          holds, 0,
          Input{c.bytes, {}, BarStartedAt(width), c.signal, c.signal != 0});
      options.more_input = {Holds::Releasing(holds, 0)};
      RunResult r = Fresh(options);
      ASSERT_TRUE(r.input_sent) << r.Describe();
      ASSERT_TRUE(EndedAs(r, c.exit_code, c.ends_by));
      EXPECT_EQ(Joined(expected), Joined(CellsAlike(Shown(r.screen))))
          << r.Describe();
      EXPECT_EQ(static_cast<int>(expected.size()) + 1, r.cursor_row)
          << r.Describe();
      ExpectTerminalAsFound(r);
    }
  }
}

// A window made narrower during the scan while the bar row already wraps:
// the copy starts below every terminal row of the bar, its empty first row
// included.
TEST_F(ScannerTerminal, ResizingANarrowWindowRedrawsBelowTheWholeBar) {
  WriteBig("big.txt");
  const std::vector<std::string> reference = Reference("big.txt");
  struct Case {
    int from, to;
  };
  for (const Case& c : {Case{60, 45}, Case{50, 40}, Case{40, 20}}) {
    SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
    RunOptions options = JobOptions({"big.txt"});
    options.columns = c.from;
    auto holds = HoldHalfWay(options, "big.txt");
    options.input = Holds::Once(holds, 0, Input{"", {}, BarStartedAt(c.from)});
    options.input->resize_columns = c.to;
    options.more_input = {Holds::Releasing(holds, 0)};
    RunResult r = Fresh(options);
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.Describe();
    ASSERT_EQ(2, r.inputs_sent) << r.Describe();
    const std::vector<std::string> expected = Wrapped(reference, c.to);
    std::vector<std::string> rows = Shown(r.screen);
    ASSERT_GT(rows.size(), expected.size()) << r.Describe();
    std::vector<std::string> last(
        rows.end() - static_cast<long>(expected.size()), rows.end());
    EXPECT_EQ(Joined(expected), Joined(last)) << r.Describe();
    // Above the copy, the old bar's last terminal row stands (as much of it
    // as the narrower window keeps).
    const std::string old_tail =
        CellsAlike(Wrapped({reference[6]}, c.from)).back();
    EXPECT_EQ(Wrapped({old_tail}, c.to).front(),
              CellsAlike({rows[rows.size() - expected.size() - 1]}).front())
        << r.Describe();
    ExpectTerminalAsFound(r);
  }
}

// What a terminal type's entry says about its right margin is what the
// screen is drawn for: an entry with am but no xenl wraps at once, one
// without am never wraps. Their bytes, fed to such a terminal, show the
// rows of an ordinary one.
TEST_F(ScannerTerminal, TheScreenIsDrawnForTheTerminalTypesRightMargin) {
  const std::string terminfo = dir_.File("terminfo");
  const std::string source = dir_.File("noam.src");
  ASSERT_TRUE(WriteFile(source, "xterm-noam|xterm without margins,\n"
                                "\tam@, use=xterm,\n"));
  bool have_noam = std::system(("tic -o " + terminfo + " " + source +
                                " >/dev/null 2>&1")
                                   .c_str()) == 0;
  struct Case {
    std::string term;
    test_support::ModelTerminal::Margin margin;
  };
  std::vector<Case> cases = {
      {"ansi", test_support::ModelTerminal::Margin::kWrapAtOnce},
      {"xterm", test_support::ModelTerminal::Margin::kPendingWrap}};
  if (have_noam)
    cases.push_back({"xterm-noam", test_support::ModelTerminal::Margin::kNoWrap});
  const std::vector<std::string> reference = Reference("foo.jdt");
  for (const Case& c : cases) {
    for (int width : {80, 61, 40, 37, 20}) {
      SCOPED_TRACE(c.term + " at " + std::to_string(width) + " columns");
      RunOptions options = Options({"foo.jdt"});
      options.env = {"TERM=" + c.term, "LANG=C.UTF-8", "TERMINFO=" + terminfo};
      options.columns = width;
      options.rows = kTallRows;
      RunResult r = Fresh(options);
      ASSERT_TRUE(r.exited && r.exit_code == 0) << r.Describe();
      test_support::ModelTerminal model(width, c.margin);
      model.Feed(r.output);
      std::vector<std::string> rows = model.Rows();
      for (std::string& row : rows)
        for (char& ch : row)
          if (ch >= '0' && ch <= '9') ch = '9';
      EXPECT_EQ(Joined(Wrapped(reference, width)), Joined(rows));
    }
  }
}

// With TERM=dumb each plain row is written as soon as it is done: the
// banner and the intro stand while the scan waits for its text (a FIFO
// written only once they are seen), and the whole is today's plain output.
TEST_F(ScannerTerminal, OnADumbTerminalEachRowIsWrittenWhenItIsDone) {
  const std::string text = "...uno\r\n...dos\r\n";
  Write("slow.jdt", text);
  RunOptions plain = JobOptions({"slow.jdt"});
  plain.env = {"TERM=dumb", "LANG=C.UTF-8"};
  RunResult reference = Fresh(plain);
  ASSERT_TRUE(reference.exited && reference.exit_code == 0)
      << reference.Describe();
  ::unlink(Path("slow.jdt").c_str());
  ASSERT_EQ(0, ::mkfifo(Path("slow.jdt").c_str(), 0644));
  const std::string fifo = Path("slow.jdt");
  RunOptions options = plain;
  options.timeout = std::chrono::seconds(10);
  options.input = Input{"", {}, [fifo, text](const Screen& s) {
                          for (int row = 1; row <= s.rows(); ++row)
                            if (s.Row(row) ==
                                " Buscando TagLines en el archivo SLOW.JDT...")
                              return FeedFifo(fifo, text);
                          return false;
                        }};
  RunResult r = Fresh(options);
  ASSERT_FALSE(r.timed_out) << "the intro never came before the text\n"
                            << r.Describe();
  ASSERT_TRUE(r.exited && r.exit_code == 0) << r.Describe();
  auto masked = [](std::string bytes) {
    for (char& c : bytes)
      if (c >= '0' && c <= '9') c = '9';
    return bytes;
  };
  EXPECT_EQ(masked(reference.output), masked(r.output));
  ExpectTerminalAsFound(r);
}

// With no terminal at all (cron), the log on standard error holds each row
// as soon as it is done: a run killed while it waits shows which file it
// was on, and a whole run writes today's plain bytes.
TEST_F(ScannerTerminal, WithoutATerminalTheLogHoldsEveryRowDoneSoFar) {
  const std::string text = "...uno\r\n";
  Write("slow.jdt", text);
  RunOptions cron = Options({"slow.jdt"});
  cron.terminal = Terminal::kNone;
  RunResult whole = Fresh(cron);
  ASSERT_TRUE(whole.exited && whole.exit_code == 0) << whole.Describe();
  const std::string intro = " Buscando TagLines en el archivo SLOW.JDT...\n";
  ASSERT_NE(std::string::npos, whole.stderr_text.find(intro));

  for (bool fed : {true, false}) {
    SCOPED_TRACE(fed ? "fed once the intro is logged" : "killed while it waits");
    ::unlink(Path("slow.jdt").c_str());
    ::unlink(Path(kCollectionName).c_str());
    ASSERT_EQ(0, ::mkfifo(Path("slow.jdt").c_str(), 0644));
    std::vector<std::string> args = {kScanner, "slow.jdt"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = {"LANG=C.UTF-8", "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    test_support::Spawn spawn;
    spawn.argv = argv.data();
    spawn.envp = envp.data();
    spawn.cwd = dir_.path();
    spawn.stderr_path = Path("log");
    int error = 0;
    pid_t pid = test_support::SpawnWithoutTerminal(spawn, &error);
    ASSERT_GT(pid, 0) << std::strerror(error);
    bool logged = false;
    for (int i = 0; i < 500 && !logged; ++i) {
      logged = ReadFile(Path("log")).find(intro) != std::string::npos;
      if (!logged) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (fed) {
      EXPECT_TRUE(logged) << ReadFile(Path("log"));
      // The intro is logged before the scanner opens the FIFO: on a busy
      // machine it may not have a reader yet.
      bool sent = false;
      for (int i = 0; i < 500 && !sent; ++i) {
        sent = FeedFifo(Path("slow.jdt"), text);
        if (!sent) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      EXPECT_TRUE(sent);
    } else {
      // Killed once it waits to open the FIFO: all it writes before is out.
      bool waiting = false;
      for (int i = 0; i < 5000 && !waiting; ++i) {
        waiting = ScannerWaitsToOpenAFifo(dir_.path(), "slow.jdt");
        if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      EXPECT_TRUE(waiting);
      ::kill(pid, SIGTERM);
    }
    test_support::ProcessEnd end =
        test_support::WaitForEnd(pid, std::chrono::seconds(10));
    ASSERT_FALSE(end.timed_out);
    const std::string log = ReadFile(Path("log"));
    if (fed) {
      EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0);
      auto masked = [](std::string bytes) {
        for (char& c : bytes)
          if (c >= '0' && c <= '9') c = '9';
        return bytes;
      };
      EXPECT_EQ(masked(whole.stderr_text), masked(log));
    } else {
      EXPECT_TRUE(logged) << log;
      EXPECT_TRUE(WIFSIGNALED(end.status) && WTERMSIG(end.status) == SIGTERM);
      // The banner, the intro and the empty row after it: all done before
      // the scan opened its file.
      EXPECT_EQ(whole.stderr_text.substr(0, whole.stderr_text.find(intro) +
                                                intro.size() + 1),
                log);
    }
  }
}

}  // namespace
}  // namespace e2e
