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
  auto holds = HoldHalfWay(options, "big.txt");
  options.input = Holds::Once(holds, 0, Input{"\x1a", {}, BarStarted});
  // The scan goes on once it runs behind the shell.
  options.more_input = {
      Input{"bg\r", {}, ShowsPrompt},
      Holds::Releasing(holds, 0,
                       [](const Screen& s) { return ShowsRow(s, "[1]+ &"); })};
  RunResult r = Fresh(options);
  ASSERT_TRUE(r.exited && r.exit_code == 0) << r.Describe();
  ASSERT_EQ(3, r.inputs_sent) << r.Describe();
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
  // Ctrl-Z once the run waits for its FIFO; each line once the shell is
  // ready for it: "ls" once the job runs behind it, and blocked again at
  // the FIFO, so that its continue has been seen to.
  options.input = Input{"\x1a", {}, [this](const Screen& s) {
                          return ShowsRow(
                                     s, " Buscando TagLines en el archivo SLOW.JDT...") &&
                                 ScannerWaitsToOpenAFifo(dir_.path(), "slow.jdt");
                        }};
  options.more_input = {
      Input{"bg\r", {}, ShowsPrompt},
      Input{"ls\r", {},
            [this](const Screen& s) {
              return ShowsRow(s, "[1]+ &") &&
                     ScannerWaitsToOpenAFifo(dir_.path(), "slow.jdt");
            }},
      Input{"fg\r", {},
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
    bool shows_page;      // the pager shows pager.txt, its modes set
  };
  // The pager starts once the line read from `gate` comes: the test
  // writes it once the scanner has set its modes and waits for its FIFO.
  const Case cases[] = {
      {"beside the scan",
       "./MOVRISKA.EXE slow.jdt </dev/tty & read go <gate; " + kLess +
           " pager.txt; wait",
       false, true},
      {"down a pipe",
       "./MOVRISKA.EXE slow.jdt | (read go <gate; exec " + kLess + ")", true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"slow.jdt", "gate"}) {
      ::unlink(Path(name).c_str());
      ASSERT_EQ(0, ::mkfifo(Path(name).c_str(), 0644));
    }
    RunOptions options = ShellJob(c.script);
    const std::string fifo = Path("slow.jdt");
    const std::string gate = Path("gate");
    const std::string dir = dir_.path();
    // The pager is let start once the scan waits for its text; once the
    // pager reads keys one by one (its modes set) and has drawn its page,
    // the scan gets its text and ends; once the scanner has gone, "q".
    options.input = Input{"", {}, [dir, gate](const Screen&) {
                            return ScannerWaitsToOpenAFifo(dir, "slow.jdt") &&
                                   FeedFifo(gate, "go\n");
                          }};
    options.more_input = {
        Input{"", {}, [dir, fifo, c](const Screen& s) {
                return TerminalTakesKeysOneByOne(dir, "less") &&
                       (!c.shows_page || ShowsRow(s, "pagina del paginador")) &&
                       FeedFifo(fifo, "...uno\r\n");
              }},
        Input{"q", {}, [dir](const Screen&) {
                return !RunningIn(dir, "MOVRISKA.EXE");
              }},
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
  // Typed once the scanner waits to read the pipe (its screen drawn up to
  // there, the cursor where the keys' echo belongs); Ctrl-D once the line
  // is echoed.
  const std::string dir = dir_.path();
  options.input = Input{"... tecleada\r", {}, [dir](const Screen& s) {
                          return ShowsRow(
                                     s, " Buscando TagLines en el archivo /DEV/STDIN...") &&
                                 WaitsIn(dir, "MOVRISKA.EXE", "/dev/stdin",
                                         {"pipe_read", "poll"});
                        }};
  options.more_input = {Input{"\x04", {}, [](const Screen& s) {
                                return ShowsRow(s, "... tecleada");
                              }}};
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

// Where a batch is held for a key or a Ctrl-Z: each moment of a scan and
// of the launcher between two scans (collection_shim.cc says how a point
// is written).
struct Moment {
  std::string name;
  std::string point;
  bool in_a_scan;  // the launcher waits for its scanner to end
};
const Moment kBatchMoments[] = {
    {"a scan checks its own program file", "MOVRISKA.EXE:read:MOVRISKA.EXE", true},
    {"a scan reads its message file", "MOVRISKA.EXE:read:*.JDT", true},
    {"a scan stores its tag lines", "MOVRISKA.EXE:write:PESQUIN.TXT", true},
    {"between two scans, the next match looked at", "MOVRIPEL.EXE:open:*.JDT",
     false},
    {"the launcher starts the next scan", "MOVRIPEL.EXE:pipe2:*", false},
};

// Keys typed all through a batch, in the scans and between them, are never
// echoed; they wait for the shell. The batch is held at each moment twice
// over, and a few keys typed there.
TEST_F(LauncherHandoff, NoKeyTypedDuringTheBatchIsEchoed) {
  constexpr int kMessages = 12;
  WriteMessages(kMessages);
  std::vector<std::string> points;
  for (int round = 0; round < 2; ++round)
    for (const Moment& m : kBatchMoments) points.push_back(m.point);
  auto holds = Holds::Make(points);
  RunOptions options = Batch();
  holds->AddTo(options);
  std::vector<std::string> keys;
  for (int i = 0; i < 41; ++i) {
    // An arrow key now and then; a line end last, for the shell to read.
    keys.push_back(i == 40 ? "\r" : i % 8 == 7 ? "\x1b[A" : "@");
  }
  std::string typed;
  std::vector<Input> inputs;
  const int hold_count = static_cast<int>(points.size());
  for (int k = 0; k < hold_count; ++k) {
    const int from = k * 4;
    const int to = k + 1 == hold_count ? static_cast<int>(keys.size()) : from + 4;
    for (int i = from; i < to; ++i) {
      Input key{keys[i], {}, {}};
      inputs.push_back(i == from ? Holds::Once(holds, k, key) : key);
      typed += keys[i];
    }
    inputs.push_back(Holds::Releasing(holds, k));
  }
  options.input = inputs.front();
  options.more_input.assign(inputs.begin() + 1, inputs.end());
  RunResult r = RunProgram(options);
  ASSERT_TRUE(r.exited && r.exit_code == 0) << r.Describe();
  ASSERT_EQ(static_cast<int>(inputs.size()), r.inputs_sent) << r.Describe();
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
// The batch is held at the moment, in its fourth scan (or before it), until
// the Ctrl-Z has come.
TEST_F(LauncherHandoff, CtrlZAtAnyMomentGivesTheShellItsModes) {
  WriteMessages(8);
  for (const Moment& m : kBatchMoments) {
    SCOPED_TRACE("Ctrl-Z as " + m.name);
#ifdef __SANITIZE_THREAD__
    // Under ThreadSanitizer a handler waits until its thread leaves the
    // call it is in: the launcher's SIGTSTP handler never runs while it
    // waits for its scanner, so the job never stops there.
    if (m.in_a_scan) continue;
#endif
    ::unlink(Path(kCollectionName).c_str());
    // Three scans let through at the same moment first.
    auto holds = Holds::Make({m.point, m.point, m.point, m.point});
    RunOptions options = Batch();
    holds->AddTo(options);
    options.input = Holds::Releasing(holds, 0);
    // Let go once the Ctrl-Z has stopped the one held, or waits for it
    // where signals are held back (the launcher starting a scan): then it
    // stops as soon as it may.
    options.more_input = {Holds::Releasing(holds, 1), Holds::Releasing(holds, 2),
                          Holds::Once(holds, 3, Input{"\x1a", {}, {}}),
                          Holds::Releasing(holds, 3,
                                           [holds](const Screen&) {
                                             return StoppedOrPending(holds->Holder(3),
                                                                     SIGTSTP);
                                           }),
                          Input{"fg\r", {}, ShowsPrompt}};
    RunResult r = RunProgram(options);
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.Describe();
    ASSERT_EQ(6, r.inputs_sent) << r.Describe();
    EXPECT_GE(r.stops, 1);
    EXPECT_EQ(0, r.stops_with_other_modes) << r.Describe();
    EXPECT_TRUE(r.modes_as_found) << r.Describe();
  }
}

}  // namespace
}  // namespace e2e
