// launcher_batch_ends_e2e_test.cc: how a batch ends when the caller ignored
// signals, and when its scans failed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/others.h"
#include "tests/e2e/scanner_e2e.h"
#include "tests/e2e/spawn.h"

namespace e2e {
namespace {

const std::string kBuildDir = MOVRI_BUILD_DIR;
const std::string kLauncher = kBuildDir + "/MOVRIPEL.EXE";

// A message directory with both programs and two messages, and an old
// collection.
class BatchDir {
 public:
  BatchDir() {
    for (const char* program : {"MOVRISKA.EXE", "MOVRIPEL.EXE"})
      std::filesystem::copy_file(kBuildDir + "/" + program, dir_.File(program));
    EXPECT_TRUE(WriteFile(dir_.File("A.JDT"), "Hola.\r\n... Linea de A\r\n"));
    EXPECT_TRUE(WriteFile(dir_.File("B.JDT"), "Hola.\r\n... Linea de B\r\n"));
    EXPECT_TRUE(WriteFile(dir_.File(kCollectionName), kOld));
  }
  ~BatchDir() { Release(); }

  std::string File(const std::string& name) const { return dir_.File(name); }
  const std::string& path() const { return dir_.path(); }
  std::string Collection() const { return ReadFile(File(kCollectionName)); }

  // A process of its own takes the collection's lock, as any reader of it
  // may. True once the lock is held.
  bool Hold() {
    holder_.emplace(path(), "");
    return holder_->held();
  }
  void Release() { holder_.reset(); }

  // The collection after the batch scanned A.JDT and B.JDT.
  std::string BothStored() const {
    std::string stored = Collection();
    NormalizeStamps(stored);
    return stored;
  }
  static std::string Expected() {
    CollectionModel model(kOld);
    model.Scan("Hola.\r\n... Linea de A\r\n", "A.JDT");
    model.Scan("Hola.\r\n... Linea de B\r\n", "B.JDT");
    return model.bytes();
  }

  static inline const std::string kOld = CollectionHeading() + "... Vieja\r\n";

 private:
  TempDir dir_;
  std::optional<FlockHolder> holder_;
};

bool ShowsLockWait(const Screen& s) {
  for (const std::string& row : s.Rows())
    if (row.find(" PESQUIN.TXT esta bloqueado por ") == 0) return true;
  return false;
}

// A program started with signals ignored (under nohup, or after
// `trap '' INT QUIT`) keeps them ignored, the launcher and each of its
// scans alike: the signals come while a scan waits for the collection's
// lock (the terminal's own signals, to the whole job), then the lock is let
// go and the batch ends as if nothing had come.
TEST(LauncherBatchEnds, SignalsIgnoredByTheCallerStayIgnored) {
  if (::access("/usr/bin/flock", X_OK) != 0) GTEST_SKIP() << "flock(1) is not installed";
  struct Case {
    const char* what;
    bool launcher;
    std::vector<int> ignored;
  };
  const Case cases[] = {
      {"nohup launcher, SIGINT ignored too", true, {SIGHUP, SIGINT}},
      {"scanner after trap '' INT QUIT", false, {SIGINT, SIGQUIT}},
      {"launcher after trap '' INT QUIT", true, {SIGINT, SIGQUIT}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BatchDir dir;
    ASSERT_TRUE(dir.Hold());
    RunOptions options;
    options.argv = c.launcher ? std::vector<std::string>{dir.File("MOVRIPEL.EXE"), "A.JDT", "B.JDT"}
                              : std::vector<std::string>{dir.File("MOVRISKA.EXE"), "A.JDT"};
    options.cwd = dir.path();
    options.shell = true;
    options.rows = 60;
    std::vector<int> ignored = c.ignored;
    options.child_setup = [ignored] {
      for (int signal : ignored) ::signal(signal, SIG_IGN);
      return true;
    };
    // Each signal as the terminal sends it, to the whole foreground job, and
    // once both are sent the lock is let go.
    options.input = Input{"", std::chrono::milliseconds(0), ShowsLockWait, ignored[0]};
    options.more_input.push_back(Input{"", std::chrono::milliseconds(0), {}, ignored[1]});
    options.more_input.push_back(Input{"", std::chrono::milliseconds(0), [&dir](const Screen&) {
                                         dir.Release();
                                         return true;
                                       }});
    RunResult r = RunProgram(options);
    EXPECT_EQ(3, r.inputs_sent) << r.Describe();
    EXPECT_TRUE(r.exited && r.exit_code == 0) << r.Describe();
    if (c.launcher) {
      EXPECT_EQ(BatchDir::Expected(), dir.BothStored());
    } else {
      CollectionModel model(BatchDir::kOld);
      model.Scan("Hola.\r\n... Linea de A\r\n", "A.JDT");
      EXPECT_EQ(model.bytes(), dir.BothStored());
    }
  }
}

std::string AsanOptions() {
  const char* asan = std::getenv("ASAN_OPTIONS");
  return "ASAN_OPTIONS=" + (asan ? std::string(asan) + ":" : std::string()) +
         "verify_asan_link_order=0:detect_leaks=0";
}

// A nightly batch whose scans all fail (the collection's lock held by a
// reader the whole night: each scan gives up after its three minutes, here
// sped up; or the lock call itself failing) ends with a code of its own,
// not with 0, and the collection is as it was.
TEST(LauncherBatchEnds, ABatchWhoseScansFailedEndsWithItsOwnCode) {
  if (::access("/usr/bin/flock", X_OK) != 0) GTEST_SKIP() << "flock(1) is not installed";
  struct Case {
    const char* what;
    std::vector<std::string> before;  // what the launcher runs under
    std::string failure_line;
  };
  std::vector<Case> cases;
  if (::access("/usr/bin/faketime", X_OK) == 0)
    cases.push_back({"a lock held all along", {"/usr/bin/faketime", "-f", "+0 x100"},
                     "Runtime error 033 at "});
  if (std::string strace = test_support::StracePath(); !strace.empty())
    cases.push_back({"a failing lock call",
                     {strace, "-f", "-qq", "-o", "/dev/null", "-e", "inject=flock:error=EIO"},
                     "Runtime error 162 at "});
  if (cases.empty()) GTEST_SKIP() << "neither faketime nor strace is installed";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BatchDir dir;
    ASSERT_TRUE(dir.Hold());
    RunOptions options;
    options.argv = c.before;
    options.argv.push_back(dir.File("MOVRIPEL.EXE"));
    options.argv.push_back("*.JDT");
    options.cwd = dir.path();
    options.terminal = Terminal::kNone;
    options.env.push_back(AsanOptions());
    options.timeout = std::chrono::seconds(60);
    RunResult r = RunProgram(options);
    ASSERT_TRUE(r.exited) << r.Describe();
    EXPECT_EQ(11, r.exit_code) << r.Describe();
    // One failure line per scan, and both scans were made.
    std::size_t first = r.stdout_text.find(c.failure_line);
    ASSERT_NE(std::string::npos, first) << r.stdout_text;
    EXPECT_NE(std::string::npos, r.stdout_text.find(c.failure_line, first + 1)) << r.stdout_text;
    EXPECT_EQ(BatchDir::kOld, dir.Collection());
  }
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// A scan that cannot start names its file as the scanner shows names (a
// UTF-8 "ñ" is "ñ", not two box pieces), and in a log the line stays whole
// however long the name is: its reason is not cut off onto a row of its own.
TEST(LauncherBatchEnds, AScanThatCannotStartIsNamedAsTheScannerNamesItWhole) {
  BatchDir dir;
  ASSERT_EQ(0, ::chmod(dir.File("MOVRISKA.EXE").c_str(), 0644));  // no execute bit
  for (const char* other : {"A.JDT", "B.JDT"}) ASSERT_EQ(0, ::unlink(dir.File(other).c_str()));
  const std::string name = "a\u00f1o-" + std::string(60, 'x') + ".jdt";
  ASSERT_TRUE(WriteFile(dir.File(name), "... Linea\r\n"));
  const std::string line = " MOVRISKA.EXE no se pudo ejecutar para A\u00f1O-" +
                           std::string(60, 'X') + ".JDT: sin permiso de ejecucion";
  ASSERT_GT(line.size(), 100u);
  {  // No terminal: the line whole on standard error.
    RunOptions options;
    options.argv = {dir.File("MOVRIPEL.EXE"), "A*.JDT"};
    options.cwd = dir.path();
    options.terminal = Terminal::kNone;
    RunResult r = RunProgram(options);
    EXPECT_TRUE(r.exited && r.exit_code == 10) << r.Describe();
    EXPECT_NE(std::string::npos, r.stderr_text.find("\n" + line + "\n")) << r.stderr_text;
  }
  {  // An 80-column terminal: the name as the scanner's screens show it.
    RunOptions options;
    options.argv = {dir.File("MOVRIPEL.EXE"), "A*.JDT"};
    options.cwd = dir.path();
    RunResult r = RunProgram(options);
    EXPECT_TRUE(r.exited && r.exit_code == 10) << r.Describe();
    const std::string start = " MOVRISKA.EXE no se pudo ejecutar para A\u00f1O-XXXX";
    EXPECT_TRUE(r.Row(5).starts_with(start)) << r.Describe();
  }
}

}  // namespace
}  // namespace e2e
