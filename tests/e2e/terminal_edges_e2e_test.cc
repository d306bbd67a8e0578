// terminal_edges_e2e_test.cc: the scanner's screen at the terminal's edges:
// the keyboard feeding the scan through a pipe, terminals too short for the
// wrapped bar.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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
  options.input = Input{"... tecleada\r", {}, [typing](const Screen& s) {
                          if (!HasRow(s, " Buscando TagLines en el archivo /DEV/STDIN...")) return false;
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

}  // namespace
}  // namespace e2e
