// job_stops_e2e_test.cc: Ctrl-Z when the scanner is not the job the shell
// waits on, but runs under a parent of its own: the launcher, a shell
// script, find -exec.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/holds.h"
#include "tests/e2e/others.h"
#include "tests/e2e/proc_state.h"
#include "tests/e2e/spawn.h"
#include "tests/e2e/terminal_e2e.h"

namespace e2e {
namespace {

const std::string kBuildDir = MOVRI_BUILD_DIR;
const std::string kSource = "... Linea retenida\r\n";

// The scanner running in `dir` (by its working directory), or -1.
pid_t ScannerIn(const std::string& dir) {
  char* real = ::realpath(dir.c_str(), nullptr);
  if (real == nullptr) return -1;
  const std::string wanted = real;
  std::free(real);
  DIR* processes = ::opendir("/proc");
  if (processes == nullptr) return -1;
  pid_t found = -1;
  while (dirent* entry = ::readdir(processes)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0) continue;
    if (CommandOf(static_cast<pid_t>(pid)) != "MOVRISKA.EXE") continue;
    char cwd[PATH_MAX];
    std::string link = "/proc/" + std::to_string(pid) + "/cwd";
    ssize_t n = ::readlink(link.c_str(), cwd, sizeof cwd - 1);
    if (n > 0 && std::string(cwd, static_cast<std::size_t>(n)) == wanted) {
      found = static_cast<pid_t>(pid);
      break;
    }
  }
  ::closedir(processes);
  return found;
}

// The state letter of /proc/PID/stat ('T' stopped), or 0.
char StateOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  std::size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? 0 : line[close + 2];
}

bool HasRow(const Screen& s, const std::string& start) {
  for (const std::string& row : s.Rows())
    if (row.starts_with(start)) return true;
  return false;
}

// The shell's prompt after a stop, at column 3 of its row.
bool AtStopPrompt(const Screen& s) {
  const std::vector<std::string> rows = s.Rows();
  for (std::size_t i = 0; i + 1 < rows.size(); ++i)
    if (rows[i] == "[1]+  Stopped" && rows[i + 1] == "$") return true;
  return false;
}

class JobStops : public ScannerTerminal {
 protected:
  void SetUp() override {
    for (const char* program : {"MOVRISKA.EXE", "MOVRIPEL.EXE"})
      std::filesystem::copy_file(kBuildDir + "/" + program, Path(program));
  }
  void TearDown() override { Release(); }

  // A process of its own holds the collection's lock.
  bool Hold() {
    ::close(::open(Path(kCollectionName).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    holder_.emplace(dir_.path(), "");
    return holder_->held();
  }
  void Release() { holder_.reset(); }

  std::optional<FlockHolder> holder_;
};

// The shell has run "$ fg" and the scanner running in `dir` goes on: it
// is neither stopped nor gone.
bool GoesOnAfterFg(const Screen& s, const std::string& dir) {
  if (!HasRow(s, "$ fg")) return false;
  const char state = StateOf(ScannerIn(dir));
  return state != 'T' && state != 0;
}

// The rows below the shell's "$ fg" (none when it shows no such row).
std::vector<std::string> AfterFg(const Screen& screen) {
  std::vector<std::string> rows = Shown(screen);
  std::size_t fg = 0;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i] == "$ fg") fg = i;
  if (fg == 0) return {};
  return std::vector<std::string>(rows.begin() + static_cast<long>(fg) + 1, rows.end());
}

// Below "fg", the scanner's whole screen, as a run by hand shows it: the
// banner right below the shell's row, `intro`, the bar and the result.
void ExpectDrawnAgainBelowFg(const RunResult& r, const std::string& intro) {
  std::vector<std::string> after = AfterFg(r.screen);
  ASSERT_GE(after.size(), 11u) << "no whole run below \"$ fg\"\n" << r.Describe();
  EXPECT_EQ("", after[0]) << r.Describe();
  Screen banner(1, kColumns);
  for (std::size_t c = 0; c < kBannerRow.size(); ++c)
    banner.SetCell(1, static_cast<int>(c) + 1, kBannerRow.substr(c, 1));
  EXPECT_EQ(Shown(banner).front(), after[1]) << r.Describe();
  EXPECT_EQ(intro, after[4]) << r.Describe();
  EXPECT_TRUE(after[6].starts_with(" Total revisado del archivo:")) << r.Describe();
  EXPECT_EQ(" 9 TagLines grabados!", after[8]) << r.Describe();
}

// Ctrl-Z while the scanner runs under a parent, at two moments (while it
// waits for its text from a FIFO, and while it waits for the collection's
// lock), with the parent stopped first and the shell taking the terminal
// at once, before the scanner's own stop (the order a busy or limited
// machine gives), and with the stop sent to the whole job as the terminal
// sends it. Whatever stopped first, the shell's prompt has a shown cursor
// and its modes; after "fg" the run draws itself again below the shell's
// rows, whole, and ends as usual.
TEST_F(JobStops, CtrlZUnderAParentLeavesThePromptRightAndTheRunDrawsItselfAgain) {
  if (::access("/usr/bin/flock", X_OK) != 0) GTEST_SKIP() << "flock(1) is not installed";
  enum class Moment { kFifo, kLock };
  struct Parent {
    const char* what;
    std::vector<std::string> argv;  // NAME stands for the scanned file's name
    bool fifo_possible;            // the launcher hands over regular files only
    std::string shown;             // the name the scanner shows
  };
  const Parent parents[] = {
      {"the launcher", {Path("MOVRIPEL.EXE"), "NAME"}, false, "T.JDT"},
      {"sh -c", {"/bin/sh", "-c", "./MOVRISKA.EXE \"$0\"; echo hecho >/dev/null", "NAME"}, true,
       "T.JDT"},
      {"find -exec", {"/usr/bin/find", ".", "-name", "NAME", "-exec", "./MOVRISKA.EXE", "{}", ";"},
       true, "./T.JDT"},
  };
  for (const Parent& parent : parents) {
#ifdef __SANITIZE_THREAD__
    // Under ThreadSanitizer a handler waits until its thread leaves the
    // call it is in: the launcher's SIGTSTP handler never runs while it
    // waits for its scanner, so the launcher never stops there.
    if (parent.argv.front() == Path("MOVRIPEL.EXE")) continue;
#endif
    for (Moment hold : {Moment::kFifo, Moment::kLock}) {
      if (hold == Moment::kFifo && !parent.fifo_possible) continue;
      for (bool parent_first : {true, false}) {
        SCOPED_TRACE(std::string(parent.what) +
                     (hold == Moment::kFifo ? ", waiting for its text" : ", waiting for the lock") +
                     (parent_first ? ", the parent stopped first" : ", the whole job stopped"));
        ::unlink(Path(kCollectionName).c_str());
        ::unlink(Path("T.JDT").c_str());
        if (hold == Moment::kFifo) {
          ASSERT_EQ(0, ::mkfifo(Path("T.JDT").c_str(), 0600));
        } else {
          Write("T.JDT", kSource);
          ASSERT_TRUE(Hold());
        }
        RunOptions options = JobOptions({});
        options.argv = parent.argv;
        for (std::string& arg : options.argv)
          if (arg == "NAME") arg = "T.JDT";
        options.shell_takes_terminal_at_once = true;
        const std::string dir = dir_.path();
        const std::string fifo = Path("T.JDT");
        const std::string intro = " Buscando TagLines en el archivo " + parent.shown + "...";
        auto held = [hold, dir, fifo, intro](const Screen& s) {
          pid_t scanner = ScannerIn(dir);
          if (scanner <= 0) return false;
          if (hold == Moment::kLock) return HasRow(s, " PESQUIN.TXT esta bloqueado por ");
          return HasRow(s, intro) &&
                 HoldsOpen(scanner, fifo);
        };
        options.input = Input{"", {}, held, SIGTSTP, parent_first};
        // The scanner's own stop comes once the shell shows its prompt.
        options.more_input.push_back(Input{"", {}, [parent_first, dir](const Screen& s) {
                                             if (!AtStopPrompt(s)) return false;
                                             if (parent_first) ::kill(ScannerIn(dir), SIGTSTP);
                                             return true;
                                           }});
        // "fg" in two: the run's last bytes may still be on their way
        // through the terminal when it is seen stopped, and the echo of a
        // key typed after that comes behind them; the prompt is looked at
        // once the echo shows, with the job still stopped.
        auto at_prompt = std::make_shared<Screen>();
        options.more_input.push_back(
            Input{"f", {}, [dir](const Screen&) { return StateOf(ScannerIn(dir)) == 'T'; }});
        options.more_input.push_back(Input{"g\r", {}, [at_prompt](const Screen& s) {
                                             if (!HasRow(s, "$ f")) return false;
                                             *at_prompt = s;
                                             return true;
                                           }});
        // Let go once the run goes on after "fg" (it draws itself again at
        // its next step: when its text comes, or the lock).
        options.more_input.push_back(Input{"", {}, [this, hold, dir, fifo](const Screen& s) {
                                             if (!GoesOnAfterFg(s, dir)) return false;
                                             if (hold == Moment::kFifo) return FeedFifo(fifo, kSource);
                                             Release();
                                             return true;
                                           }});
        RunResult r = RunProgram(options);
        Release();
        ASSERT_EQ(5, r.inputs_sent) << r.Describe();
        EXPECT_TRUE(r.exited && r.exit_code == 0) << r.Describe();
        EXPECT_TRUE(at_prompt->cursor_visible()) << "hidden at the prompt\n" << at_prompt->Text();
        EXPECT_EQ(0, r.stops_with_other_modes) << r.Describe();
        EXPECT_TRUE(r.modes_as_found) << r.Describe();
        ExpectDrawnAgainBelowFg(r, intro);
        EXPECT_NE(std::string::npos, Collection().find("... Linea retenida")) << r.Describe();
      }
    }
  }
}

// Ctrl-Z that comes the moment the lock notice has reached the terminal
// (the run is held at that write with the stop already sent, and the stop
// acts as soon as the write is done), the run the shell's job itself: the
// shell, once the run has stopped, writes at the cursor the run left. The
// run's rows stay as they were above the shell's, and after "fg" it draws
// itself again right below "$ fg", whole.
TEST_F(JobStops, CtrlZRightAfterTheLockNoticeLeavesTheCursorBelowTheRun) {
  if (::access("/usr/bin/flock", X_OK) != 0) GTEST_SKIP() << "flock(1) is not installed";
  ::unlink(Path(kCollectionName).c_str());
  Write("T.JDT", kSource);
  ASSERT_TRUE(Hold());
  // The holder is looked up, then the notice is written.
  auto holds = Holds::Make({"MOVRISKA.EXE:open:locks", "MOVRISKA.EXE:write:*"});
  RunOptions options = JobOptions({"T.JDT"});
  options.argv = {Path("MOVRISKA.EXE"), "T.JDT"};
  holds->AddTo(options);
  const std::string dir = dir_.path();
  options.input = Holds::Releasing(holds, 0, [holds](const Screen&) { return holds->Held(0); });
  options.more_input.push_back(Holds::Once(holds, 1, Input{"", {}, {}, SIGTSTP}));
  options.more_input.push_back(Holds::Releasing(
      holds, 1, [dir](const Screen&) { return StoppedOrPending(ScannerIn(dir), SIGTSTP); }));
  auto at_prompt = std::make_shared<Screen>();
  options.more_input.push_back(Input{"fg\r", {}, [dir, at_prompt](const Screen& s) {
                                       if (StateOf(ScannerIn(dir)) != 'T' || !HasRow(s, "$")) return false;
                                       *at_prompt = s;
                                       return true;
                                     }});
  options.more_input.push_back(Input{"", {}, [this, dir](const Screen& s) {
                                       if (!GoesOnAfterFg(s, dir)) return false;
                                       Release();
                                       return true;
                                     }});
  RunResult r = RunProgram(options);
  Release();
  ASSERT_EQ(5, r.inputs_sent) << r.Describe();
  EXPECT_TRUE(r.exited && r.exit_code == 0) << r.Describe();
  EXPECT_EQ(1, r.stops) << r.Describe();
  // At the prompt: the notice, the bar, then the shell's rows.
  const std::vector<std::string> before = at_prompt->Rows();
  std::size_t stopped = 0;
  for (std::size_t i = 0; i < before.size(); ++i)
    if (before[i].starts_with("[1]+")) stopped = i;
  ASSERT_GE(stopped, 2u) << at_prompt->Text();
  EXPECT_EQ("[1]+  Stopped", before[stopped]) << at_prompt->Text();
  EXPECT_TRUE(before[stopped - 1].starts_with(" Total revisado del archivo:")) << at_prompt->Text();
  EXPECT_TRUE(before[stopped - 2].starts_with(" PESQUIN.TXT esta bloqueado por ")) << at_prompt->Text();
  ExpectDrawnAgainBelowFg(r, " Buscando TagLines en el archivo T.JDT...");
  EXPECT_EQ("", AfterFg(r.screen).at(5)) << r.Describe();
  EXPECT_NE(std::string::npos, Collection().find("... Linea retenida")) << r.Describe();
}

std::string AsanOptions() {
  const char* asan = std::getenv("ASAN_OPTIONS");
  return "ASAN_OPTIONS=" + (asan ? std::string(asan) + ":" : std::string()) +
         "verify_asan_link_order=0:detect_leaks=0";
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// With `stty tostop`, Ctrl-Z and "bg" while a write of the screen is under
// way (held, by a preloaded library, after the run found the terminal its
// own and before the bytes go): the run stops once that write is done, and
// in the background it writes nothing more, so nothing stops it again for
// writing there; it ends behind the shell with its usual exit code.
TEST_F(JobStops, WithTostopARunSentToTheBackgroundMidWriteWritesNoMore) {
  ::unlink(Path("T.JDT").c_str());
  ASSERT_EQ(0, ::mkfifo(Path("T.JDT").c_str(), 0600));
  TempDir hold;
  RunOptions options = JobOptions({});
  options.argv = {"/bin/sh", "-c", "./MOVRISKA.EXE T.JDT; echo hecho >/dev/null"};
  options.env.push_back(std::string("LD_PRELOAD=") + COLLECTION_SHIM);
  options.env.push_back("MOVRI_SHIM_HOLD_TTY_DIR=" + hold.path());
  options.env.push_back(AsanOptions());
  options.shell_takes_terminal_at_once = true;
  options.tostop = true;
  options.timeout = std::chrono::seconds(15);
  const std::string dir = dir_.path();
  const std::string fifo = Path("T.JDT");
  const std::string arm = hold.File("arm"), held = hold.File("held"), go = hold.File("go");
  // Its text comes once the intro stands and the run waits for it; the
  // next write is held. (The run holds the FIFO, unopened, from before the
  // intro, and writes the intro's line end after it: armed as soon as the
  // intro shows, the hold would take that write, and the run would never
  // come to open its text.)
  options.input = Input{"", {}, [dir, fifo, arm](const Screen& s) {
                          pid_t scanner = ScannerIn(dir);
                          if (scanner <= 0 || !HasRow(s, " Buscando TagLines en el archivo T.JDT...") ||
                              !HoldsOpen(scanner, fifo) || !ScannerWaitsToOpenAFifo(dir, "T.JDT"))
                            return false;
                          ::close(::open(arm.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
                          return FeedFifo(fifo, kSource);
                        }};
  options.more_input.push_back(
      Input{"\x1a", {}, [held](const Screen&) { return Exists(held); }});
  options.more_input.push_back(Input{"", {}, [go](const Screen& s) {
                                       if (!AtStopPrompt(s)) return false;
                                       ::close(::open(go.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
                                       return true;
                                     }});
  options.more_input.push_back(
      Input{"bg\r", {}, [dir](const Screen&) { return StateOf(ScannerIn(dir)) == 'T'; }});
  RunResult r = RunProgram(options);
  ASSERT_EQ(4, r.inputs_sent) << r.Describe();
  EXPECT_FALSE(r.timed_out) << "stopped again in the background\n" << r.Describe();
  EXPECT_TRUE(r.exited && r.exit_code == 0) << r.Describe();
  EXPECT_EQ(1, r.stops) << r.Describe();
  // Nothing after the shell's word that the job goes on behind it.
  const std::size_t behind = r.output.rfind("[1]+ &");
  ASSERT_NE(std::string::npos, behind) << r.Describe();
  std::string after = r.output.substr(behind + std::string("[1]+ &").size());
  std::erase(after, '\r');
  EXPECT_EQ("\n$ ", after) << r.Describe();
  EXPECT_NE(std::string::npos, Collection().find("... Linea retenida"));
}

}  // namespace
}  // namespace e2e
