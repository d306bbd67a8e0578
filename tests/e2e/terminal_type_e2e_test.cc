// terminal_type_e2e_test.cc: what the scanner takes from a terminal type's
// entry planted in a terminfo directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/e2e/terminal_e2e.h"

namespace e2e {
namespace {

// A terminfo entry planted where TERMINFO_DIRS points (a shared directory,
// say) is sent only in the forms the known types hide and show the cursor
// with: one that carries anything more (a clipboard write, a title change)
// leaves the cursor as it is, and not one of its bytes reaches the terminal.
TEST_F(ScannerTerminal, OnlyKnownFormsOfHidingTheCursorAreTakenFromTerminfo) {
  if (::access("/usr/bin/tic", X_OK) != 0) GTEST_SKIP() << "tic (ncurses-bin) is not installed";
  struct Case {
    std::string name;
    std::string caps;     // over xterm's
    std::string hidden;   // the bytes that hide the cursor; empty: never hidden
    std::string foreign;  // bytes that must not be sent
  };
  const Case cases[] = {
      {"xterm-clip", "civis=\\E]52;c;aGVsbG8=\\007\\E[?25l,", "", "\x1b]52"},
      {"xterm-title", "cnorm=\\E]0;hola\\007\\E[?25h,", "", "\x1b]0;"},
      {"xterm-shape", "civis=\\E[?25l\\E[?1c, cnorm=\\E[?25h\\E[?0c,", "\x1b[?25l\x1b[?1c",
       "\x1b]"},
  };
  const std::string terminfo = dir_.File("terminfo");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = dir_.File(c.name + ".src");
    ASSERT_TRUE(WriteFile(source, c.name + "|planted entry,\n\t" + c.caps + " use=xterm,\n"));
    ASSERT_EQ(0, std::system(("tic -x -o " + terminfo + " " + source).c_str()));
    RunOptions options = JobOptions({"foo.jdt"});
    options.env = {"TERM=" + c.name, "LANG=C.UTF-8", "TERMINFO", "TERMINFO_DIRS=" + terminfo};
    RunResult r = Fresh(options);
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.Describe();
    EXPECT_EQ(std::string::npos, r.output.find(c.foreign)) << r.Describe();
    EXPECT_EQ(!c.hidden.empty(), r.cursor_was_hidden) << r.Describe();
    if (!c.hidden.empty()) {
      EXPECT_NE(std::string::npos, r.output.find(c.hidden)) << r.Describe();
    }
    EXPECT_GT(ResultRow(r), 0) << r.Describe();
    ExpectTerminalAsFound(r);
  }
}

}  // namespace
}  // namespace e2e
