// terminal_edges_e2e_test.cc: the scanner's screen at the terminal's edges:
// the keyboard feeding the scan through a pipe, terminals too short for the
// wrapped bar.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/proc_state.h"
#include "tests/e2e/terminal_e2e.h"

namespace e2e {
namespace {

bool HasRow(const Screen& s, const std::string& text) {
  for (const std::string& row : s.Rows())
    if (row == text) return true;
  return false;
}

// `cat | MOVRISKA.EXE /dev/stdin`: while the user types the text, the
// cursor is shown where the typing goes; once Ctrl-D has ended it, the bar
// hides it as in every run, and the end shows it again.
TEST_F(ScannerTerminal, TheCursorIsShownWhileTheKeyboardFeedsTheScan) {
  std::filesystem::copy_file(kScanner, Path("MOVRISKA.EXE"));
  RunOptions options = JobOptions({});
  options.argv = {"/bin/sh", "-c", "cat | ./MOVRISKA.EXE /dev/stdin"};
  options.env.push_back("PATH=/usr/bin:/bin");
  auto typing = std::make_shared<Screen>();
  // Typed once the scanner waits to read the pipe, its screen drawn up to
  // there and the cursor where the keys' echo belongs.
  const std::string dir = dir_.path();
  options.input = Input{"... tecleada\r", {}, [typing, dir](const Screen& s) {
                          if (!HasRow(s, " Buscando TagLines en el archivo /DEV/STDIN...") ||
                              !WaitsIn(dir, "MOVRISKA.EXE", "/dev/stdin", {"pipe_read", "poll"}))
                            return false;
                          *typing = s;
                          return true;
                        }};
  options.more_input = {Input{"\x04", {}, [](const Screen& s) { return HasRow(s, "... tecleada"); }}};
  RunResult r = Fresh(options);
  ASSERT_EQ(2, r.inputs_sent) << r.Describe();
  ASSERT_TRUE(r.exited && r.exit_code == 0) << r.Describe();
  EXPECT_TRUE(typing->cursor_visible()) << "hidden while the keys are typed\n" << typing->Text();
  EXPECT_TRUE(r.cursor_was_hidden) << "the bar did not hide it";
  EXPECT_NE(std::string::npos, Collection().find("... tecleada"));
  EXPECT_GT(ResultRow(r), 0) << r.Describe();
  ExpectTerminalAsFound(r);
}

std::string DigitsMasked(std::string text) {
  for (char& c : text)
    if (c >= '0' && c <= '9') c = '9';
  return text;
}

// A terminal too short to hold the wrapped bar row and the row below it
// (the cells are drawn into the bar while the cursor waits below) gets the
// plain rows a terminal type without cursor moves gets, byte for byte, not
// cells on the wrong rows; one just tall enough is drawn in place.
TEST_F(ScannerTerminal, ATerminalTooShortForTheWrappedBarGetsPlainRows) {
  struct Case {
    int columns, rows;
    bool plain;
  };
  const Case cases[] = {
      {20, 3, true}, {40, 2, true}, {1, 25, true}, {80, 1, true},
      {20, 5, false}, {40, 3, false}, {80, 2, false},
  };
  const std::vector<std::string> reference = Reference("foo.jdt");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
    RunOptions options = JobOptions({"foo.jdt"});
    options.columns = c.columns;
    options.rows = c.rows;
    RunResult r = Fresh(options);
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.Describe();
    ExpectTerminalAsFound(r);
    RunOptions dumb = options;
    dumb.env = {"TERM=dumb", "LANG=C.UTF-8"};
    RunResult plain = Fresh(dumb);
    ASSERT_TRUE(plain.exited && plain.exit_code == 0) << plain.Describe();
    if (c.plain) {
      EXPECT_EQ(DigitsMasked(plain.output), DigitsMasked(r.output)) << r.Describe();
    } else {
      EXPECT_NE(std::string::npos, r.output.find("\x1b[")) << "drawn as plain rows";
      // Every cell in its place: the rows scrolled off and the screen's
      // are the 80-column screen wrapped at the width.
      std::vector<std::string> all = r.scrollback;
      for (const std::string& row : r.screen.Rows()) all.push_back(row);
      while (!all.empty() && all.back().empty()) all.pop_back();
      for (std::string& row : all) row = DigitsMasked(row);
      EXPECT_EQ(Joined(Wrapped(reference, c.columns)), Joined(all)) << r.Describe();
    }
  }
}

}  // namespace
}  // namespace e2e
