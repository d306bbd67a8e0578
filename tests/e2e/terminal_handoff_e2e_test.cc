// terminal_handoff_e2e_test.cc: the terminal while it belongs to someone
// else for a moment: the shell after "bg", a pager, a cat that reads the
// keyboard for the scan, and the launcher between two of its scans.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/terminal_e2e.h"

namespace e2e {
namespace {

const std::string kLess = "/usr/bin/less";

bool ShowsPrompt(const Screen& s) {
  for (int row = 1; row <= s.rows(); ++row)
    if (s.Row(row) == "$") return true;
  return false;
}

bool ShowsRow(const Screen& s, const std::string& text) {
  for (int row = 1; row <= s.rows(); ++row)
    if (s.Row(row) == text) return true;
  return false;
}

// True while some process runs the program named `comm`.
bool Running(const std::string& comm) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = ReadFile(entry.path().string() + "/comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    if (name == comm) return true;
  }
  return false;
}

// Whether the scanner running in `directory` is in its terminal's
// foreground: its process group is the one the terminal gives its keys to.
bool ScannerInTheForeground(const std::string& directory) {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = ReadFile(entry.path().string() + "/comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    if (name != "MOVRISKA.EXE" ||
        !std::filesystem::equivalent(entry.path() / "cwd", directory, ignored))
      continue;
    // Behind the name in parentheses: state, ppid, pgrp, session, tty, tpgid.
    const std::string stat = ReadFile(entry.path().string() + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    long ppid = 0, pgrp = 0, session = 0, tty = 0, tpgid = 0;
    if ((fields >> state >> ppid >> pgrp >> session >> tty >> tpgid) && pgrp == tpgid)
      return true;
  }
  return false;
}

class TerminalHandoff : public ScannerTerminal {
 protected:
  // The job runs `script` under /bin/sh in the test's directory, with the
  // scanner there as ./MOVRISKA.EXE.
  RunOptions ShellJob(const std::string& script) const {
    std::filesystem::copy_file(kScanner, Path("MOVRISKA.EXE"),
                               std::filesystem::copy_options::skip_existing);
    RunOptions options = JobOptions({});
    options.argv = {"/bin/sh", "-c", script};
    options.env.push_back("LESS");  // no options a user may have set
    options.env.push_back("LESSOPEN");
    return options;
  }
};

// Ctrl-Z then "bg": the scan goes on behind the shell and ends there, and
// nothing of it reaches the terminal: no cell, no hidden cursor, no modes.
TEST_F(TerminalHandoff, InTheBackgroundTheScanTouchesNothingOnTheTerminal) {
  WriteBig("big.txt");
  RunOptions options = JobOptions({"big.txt"});
  options.input = Input{"\x1a", {}, BarStarted};
  options.more_input = {Input{"bg\r", {}, ShowsPrompt}};
  RunResult r = Fresh(options);
  ASSERT_TRUE(r.exited && r.exit_code == 0) << r.Describe();
  ASSERT_EQ(2, r.inputs_sent) << r.Describe();
  std::vector<std::string> rows = Shown(r.screen);
  ASSERT_EQ(11u, rows.size()) << r.Describe();
  EXPECT_TRUE(rows[6].starts_with(" Total revisado del archivo:"));
  EXPECT_EQ("[9]+  Stopped", rows[7]);
  EXPECT_EQ("$ bg", rows[8]);
  EXPECT_EQ("[9]+ &", rows[9]);
  EXPECT_EQ("$", rows[10]) << "the run drew behind the prompt\n"
                           << r.Describe();
  EXPECT_TRUE(r.cursor_visible) << r.Describe();
  EXPECT_EQ(0, r.stops_with_other_modes);
  EXPECT_TRUE(r.modes_as_found) << r.Describe();
  std::string kept = Collection();
  EXPECT_EQ(1, NormalizeStamps(kept)) << "the scan ended behind the shell";
}

// Ctrl-Z, "bg", a command typed at the prompt while the scan waits behind
// for its FIFO, then "fg": the prompt keeps its cursor and its echo, and the
// run is drawn again below and finishes there once the FIFO is written.
TEST_F(TerminalHandoff, BroughtBackWithFgTheRunIsDrawnAgain) {
  const std::string text = "...uno\r\n...dos\r\n";
  Write("slow.jdt", text);
  const std::vector<std::string> reference = Reference("slow.jdt");
  ::unlink(Path("slow.jdt").c_str());
  ASSERT_EQ(0, ::mkfifo(Path("slow.jdt").c_str(), 0644));
  const std::string fifo = Path("slow.jdt");
  RunOptions options = JobOptions({"slow.jdt"});
  auto seen_at_prompt = std::make_shared<Screen>();
  options.input = Input{"\x1a", std::chrono::milliseconds(100),
                        [](const Screen& s) {
                          return ShowsRow(
                              s, " Buscando TagLines en el archivo SLOW.JDT...");
                        }};
  options.more_input = {
      Input{"bg\r", {}, ShowsPrompt},
      Input{"ls\r", std::chrono::milliseconds(200),
            [](const Screen& s) { return ShowsRow(s, "[1]+ &"); }},
      Input{"fg\r", std::chrono::milliseconds(200),
            [seen_at_prompt](const Screen& s) {
              if (!ShowsRow(s, "$ ls") || !ShowsPrompt(s)) return false;
              *seen_at_prompt = s;
              return true;
            }},
      // "fg" is echoed before the shell acts on it: the text comes once
      // the run has the terminal, or the run would end unseen behind it.
      Input{"", {},
            [this, fifo, text](const Screen& s) {
              return ShowsRow(s, "$ fg") && ScannerInTheForeground(dir_.path()) &&
                     FeedFifo(fifo, text);
            }},
  };
  RunResult r = Fresh(options);
  ASSERT_TRUE(r.exited && r.exit_code == 0) << r.Describe();
  ASSERT_EQ(5, r.inputs_sent) << r.Describe();
  EXPECT_EQ(1, r.stops);
  EXPECT_TRUE(seen_at_prompt->cursor_visible()) << "hidden at the prompt";
  // The shell's rows follow the run's up to its intro, and nothing else.
  std::vector<std::string> at_prompt = Shown(*seen_at_prompt);
  const std::vector<std::string> shell_rows = {"[9]+  Stopped", "$ bg",
                                               "[9]+ &", "$ ls", "$"};
  ASSERT_GE(at_prompt.size(), 5u + shell_rows.size())
      << seen_at_prompt->Text();
  std::vector<std::string> tail(at_prompt.end() - 5, at_prompt.end());
  EXPECT_EQ(Joined(shell_rows), Joined(tail)) << seen_at_prompt->Text();
  std::vector<std::string> rows = Shown(r.screen);
  auto fg = std::find(rows.begin(), rows.end(), "$ fg");
  ASSERT_NE(rows.end(), fg) << r.Describe();
  std::vector<std::string> after(fg + 1, rows.end());
  EXPECT_EQ(Joined(reference), Joined(after)) << r.Describe();
  ExpectTerminalAsFound(r);
}

// A pager that starts while the scan runs keeps the modes it set: the
// scanner gives back only modes that are still the ones it left, so "q"
// works without Enter. Down a pipe, the pager has the keyboard, so the
// scanner leaves the modes alone from the start.
TEST_F(TerminalHandoff, APagerKeepsItsOwnModes) {
  if (::access(kLess.c_str(), X_OK) != 0) GTEST_SKIP() << "no less";
  Write("pager.txt", "pagina del paginador\n");
  struct Case {
    std::string name;
    std::string script;
    bool modes_as_found;  // the pager gives back what it found
  };
  const Case cases[] = {
      {"beside the scan",
       "./MOVRISKA.EXE slow.jdt </dev/tty & sleep 0.3; " + kLess +
           " pager.txt; wait",
       false},
      {"down a pipe", "./MOVRISKA.EXE slow.jdt | (sleep 0.3; exec " + kLess +
                          ")",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(Path("slow.jdt").c_str());
    ASSERT_EQ(0, ::mkfifo(Path("slow.jdt").c_str(), 0644));
    RunOptions options = ShellJob(c.script);
    const std::string fifo = Path("slow.jdt");
    // Once the pager runs, the scan gets its text and ends; then "q".
    options.input =
        Input{"", std::chrono::milliseconds(300), [](const Screen&) {
                return Running("less");
              }};
    options.more_input = {
        Input{"", {}, [fifo](const Screen&) {
                return FeedFifo(fifo, "...uno\r\n");
              }},
        Input{"q", std::chrono::milliseconds(1000), {}},
    };
    options.timeout = std::chrono::seconds(10);
    RunResult r = Fresh(options);
    ASSERT_FALSE(r.timed_out) << "the pager did not take its q\n"
                              << r.Describe();
    ASSERT_EQ(3, r.inputs_sent) << r.Describe();
    EXPECT_TRUE(r.exited && r.exit_code == 0) << r.Describe();
    EXPECT_NE(std::string::npos, Collection().find("...uno\r\n"));
    if (c.modes_as_found) {
      EXPECT_TRUE(r.modes_as_found) << r.Describe();
    }
  }
}

// `cat | MOVRISKA.EXE /dev/stdin`: the keyboard feeds the scan, so the keys
// are echoed as typed and Ctrl-D ends the input.
TEST_F(TerminalHandoff, KeysTypedIntoAPipeFeedTheScan) {
  RunOptions options = ShellJob("cat | ./MOVRISKA.EXE /dev/stdin");
  options.input = Input{"... tecleada\r", {}, [](const Screen& s) {
                          return ShowsRow(
                              s, " Buscando TagLines en el archivo /DEV/STDIN...");
                        }};
  options.more_input = {Input{"\x04", std::chrono::milliseconds(200), {}}};
  options.timeout = std::chrono::seconds(10);
  RunResult r = Fresh(options);
  ASSERT_FALSE(r.timed_out) << "Ctrl-D did not end the input\n"
                            << r.Describe();
  ASSERT_TRUE(r.exited && r.exit_code == 0) << r.Describe();
  EXPECT_TRUE(ShowsRow(r.screen, "... tecleada")) << "not echoed\n"
                                                  << r.Describe();
  EXPECT_NE(std::string::npos, Collection().find("... tecleada"));
  EXPECT_GT(ResultRow(r), 0) << r.Describe();
  ExpectTerminalAsFound(r);
}

// A directory of many small messages for a launcher batch.
class LauncherHandoff : public TerminalHandoff {
 protected:
  void SetUp() override {
    for (const char* program : {"MOVRISKA.EXE", "MOVRIPEL.EXE"})
      std::filesystem::copy_file(std::string(MOVRI_BUILD_DIR) + "/" + program,
                                 Path(program));
  }
  void WriteMessages(int count) const {
    for (int i = 0; i < count; ++i) {
      // Appended, not added up: g++ 12 at -O3 warns (-Wrestrict) on a
      // literal plus a temporary.
      const std::string number = std::to_string(i);
      std::string name = "M";
      name.append(number).append(".JDT");
      std::string text = "Hola.\r\n\r\n... Linea ";
      text.append(number).append("\r\n");
      Write(name, text);
    }
  }
  RunOptions Batch() const {
    RunOptions options = JobOptions({});
    options.argv = {Path("MOVRIPEL.EXE"), "*.JDT"};
    options.rows = 25;
    options.timeout = std::chrono::seconds(60);
    return options;
  }
  static bool BannerShown(const Screen& s) {
    for (int row = 1; row <= s.rows(); ++row)
      if (s.Row(row).find("Patch v1.0") != std::string::npos) return true;
    return false;
  }
};

// Keys typed all through a batch, in the scans and between them, are never
// echoed; they wait for the shell.
TEST_F(LauncherHandoff, NoKeyTypedDuringTheBatchIsEchoed) {
  // Enough scans that the keys come during the batch, many between two.
  constexpr int kMessages = 150;
  WriteMessages(kMessages);
  RunOptions options = Batch();
  std::string typed;
  options.input = Input{"@", {}, BannerShown};
  typed += "@";
  for (int i = 0; i < 40; ++i) {
    // An arrow key now and then; a line end last, for the shell to read.
    std::string key = i == 39 ? "\r" : i % 8 == 7 ? "\x1b[A" : "@";
    options.more_input.push_back(Input{key, std::chrono::milliseconds(7), {}});
    typed += key;
  }
  RunResult r = RunProgram(options);
  ASSERT_TRUE(r.exited && r.exit_code == 0) << r.Describe();
  ASSERT_EQ(41, r.inputs_sent) << r.Describe();
  EXPECT_EQ(kMessages, static_cast<int>(
                           std::count(r.output.begin(), r.output.end(), '!')))
      << "every scan ran to its result line";
  const std::string all = r.screen.Text() + Joined(r.scrollback);
  EXPECT_EQ(std::string::npos, all.find('@')) << all;
  EXPECT_EQ(std::string::npos, all.find("^[")) << all;
  typed.back() = '\n';
  EXPECT_EQ(typed, r.waiting_input);
  EXPECT_TRUE(r.modes_as_found) << r.Describe();
}

// Ctrl-Z at any moment of a batch (in a scan, between two) gives the shell
// the modes it had; "fg" lets the batch finish, and the end gives them back.
TEST_F(LauncherHandoff, CtrlZAtAnyMomentGivesTheShellItsModes) {
  WriteMessages(40);
  for (int delay : {0, 5, 11, 23, 37, 61, 97, 151}) {
    SCOPED_TRACE("Ctrl-Z " + std::to_string(delay) + " ms after the banner");
    ::unlink(Path(kCollectionName).c_str());
    RunOptions options = Batch();
    options.input = Input{"\x1a", std::chrono::milliseconds(delay), BannerShown};
    options.more_input = {Input{"fg\r", {}, ShowsPrompt}};
    RunResult r = RunProgram(options);
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.Describe();
    ASSERT_EQ(2, r.inputs_sent) << r.Describe();
    EXPECT_GE(r.stops, 1);
    EXPECT_EQ(0, r.stops_with_other_modes) << r.Describe();
    EXPECT_TRUE(r.modes_as_found) << r.Describe();
  }
}

}  // namespace
}  // namespace e2e
