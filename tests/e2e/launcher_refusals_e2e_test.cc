// launcher_refusals_e2e_test.cc: the built launcher in a directory that
// every user may write, with a scanner another user could have chosen, and
// with a scanner that cannot be started.
//
// The other user is nobody: the tests run as root and give nobody the files
// an attacker would plant; without root those cases are skipped. What would
// have run instead of the scanner is the stand-in program, which leaves a
// RUNS file behind when it runs.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/holds.h"
#include "tests/e2e/pty_harness.h"
#include "tests/support/test_files.h"

namespace e2e {
namespace {

const std::string kBuildDir = MOVRI_BUILD_DIR;
const std::string kScanner = kBuildDir + "/MOVRISKA.EXE";
const std::string kLauncher = kBuildDir + "/MOVRIPEL.EXE";
constexpr uid_t kNobody = 65534;

std::vector<std::string> BannerRows() {
  std::string rule = std::string(20, ' ');
  for (int i = 0; i < 39; ++i) rule += "\u2550";
  return {"", std::string(20, ' ') + "Varnobelquist Patch v1.0 by Oskavrindel",
          rule};
}

bool Exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

void CopyProgram(const std::string& from, const std::string& to,
                 mode_t mode = 0755) {
  std::filesystem::copy_file(from, to);
  ASSERT_EQ(0, ::chmod(to.c_str(), mode));
}

// A directory every user may write, with a message with one tag line in it.
class SharedDir {
 public:
  SharedDir() {
    EXPECT_EQ(0, ::chmod(dir_.path().c_str(), 0777));
    EXPECT_TRUE(WriteFile(File("A.MSG"), "Hola.\r\n\r\n... Linea de A\r\n"));
    EXPECT_TRUE(WriteFile(File("B.MSG"), "Hola.\r\n\r\n... Linea de B\r\n"));
  }
  std::string File(const std::string& name) const { return dir_.File(name); }
  const std::string& path() const { return dir_.path(); }

  RunOptions Options(std::vector<std::string> args) const {
    RunOptions options;
    options.argv = {kLauncher};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.cwd = dir_.path();
    return options;
  }

 private:
  TempDir dir_;
};

// The rows down to the last one that shows something.
std::vector<std::string> ShownRows(const RunResult& r) {
  std::vector<std::string> rows = r.screen.Rows();
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

// A ./MOVRISKA.EXE that someone else could have chosen is not run: the
// launcher says why and ends with exit code 1, before any search.
TEST(LauncherRefusals, AScannerAnotherUserCouldHaveChosenIsNeverRun) {
  struct Case {
    const char* what;
    bool needs_root;
    void (*plant)(const SharedDir& dir, const std::string& elsewhere);
    const char* why;
  };
  const Case cases[] = {
      {"another user's program", true,
       [](const SharedDir& dir, const std::string&) {
         CopyProgram(STAND_IN_SCANNER, dir.File("MOVRISKA.EXE"));
         ASSERT_EQ(0,
                   ::chown(dir.File("MOVRISKA.EXE").c_str(), kNobody, kNobody));
       },
       " El archivo MOVRISKA.EXE es de otro usuario: no se ejecuta"},
      {"another user's link to a program of the user's", true,
       [](const SharedDir& dir, const std::string& elsewhere) {
         const std::string link = dir.File("MOVRISKA.EXE");
         ASSERT_EQ(0, ::symlink(elsewhere.c_str(), link.c_str()));
         ASSERT_EQ(0, ::lchown(link.c_str(), kNobody, kNobody));
       },
       " El archivo MOVRISKA.EXE es un enlace de otro usuario: no se ejecuta"},
      {"a program every user may write", false,
       [](const SharedDir& dir, const std::string&) {
         CopyProgram(STAND_IN_SCANNER, dir.File("MOVRISKA.EXE"), 0757);
       },
       " El archivo MOVRISKA.EXE lo puede modificar cualquiera: no se ejecuta"},
      {"a program its group may write", false,
       [](const SharedDir& dir, const std::string&) {
         CopyProgram(STAND_IN_SCANNER, dir.File("MOVRISKA.EXE"), 0775);
       },
       " El archivo MOVRISKA.EXE lo puede modificar su grupo: no se ejecuta"},
      {"the user's link to a shell", false,
       [](const SharedDir& dir, const std::string&) {
         ASSERT_EQ(0, ::symlink("/bin/sh", dir.File("MOVRISKA.EXE").c_str()));
       },
       " El archivo MOVRISKA.EXE no es el buscador de TagLines: no se ejecuta"},
      {"the DOS program of that name", false,
       [](const SharedDir& dir, const std::string&) {
         ASSERT_TRUE(WriteFile(dir.File("MOVRISKA.EXE"),
                               std::string("MZ\x90\0\3\0\0\0\4\0\0\0", 12) +
                                   "This program"));
         ASSERT_EQ(0, ::chmod(dir.File("MOVRISKA.EXE").c_str(), 0755));
       },
       " El archivo MOVRISKA.EXE no es el buscador de TagLines: no se ejecuta"},
      // It would start itself for ever.
      {"a copy of the launcher", false,
       [](const SharedDir& dir, const std::string&) {
         CopyProgram(kLauncher, dir.File("MOVRISKA.EXE"));
       },
       " El archivo MOVRISKA.EXE no es el buscador de TagLines: no se ejecuta"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && ::geteuid() != 0) {
      std::cout << "[ SKIPPED  ] " << c.what << ": needs root to plant files "
                << "as another user\n";
      continue;
    }
    SharedDir dir;
    // A program of the user's elsewhere that a link may lead to.
    TempDir other;
    CopyProgram(STAND_IN_SCANNER, other.File("PROGRAM"));
    c.plant(dir, other.File("PROGRAM"));
    ASSERT_FALSE(HasFatalFailure());

    RunResult r = RunProgram(dir.Options({"*.MSG"}));
    ASSERT_TRUE(r.exited) << r.Describe();
    EXPECT_EQ(1, r.exit_code) << r.Describe();
    std::vector<std::string> expected = BannerRows();
    expected.push_back("");
    expected.push_back(c.why);
    EXPECT_EQ(expected, ShownRows(r)) << r.Describe();
    EXPECT_EQ(6, r.cursor_row);
    EXPECT_EQ(1, r.cursor_column);
    EXPECT_FALSE(Exists(dir.File("RUNS"))) << "the planted program ran";
    EXPECT_FALSE(Exists(other.File("RUNS"))) << "the planted program ran";
    EXPECT_FALSE(Exists(dir.File("PESQUIN.TXT")));
  }
}

// The installed set-up: ./MOVRISKA.EXE a link to root's own scanner (or,
// without root, the user's), made by the user or by root.
TEST(LauncherRefusals, ALinkToTheInstalledScannerRuns) {
  SharedDir dir;
  ASSERT_EQ(0, ::symlink(kScanner.c_str(), dir.File("MOVRISKA.EXE").c_str()));
  RunResult r = RunProgram(dir.Options({"A.MSG"}));
  ASSERT_TRUE(r.exited) << r.Describe();
  EXPECT_EQ(0, r.exit_code) << r.Describe();
  EXPECT_NE(std::string::npos,
            ReadFile(dir.File("PESQUIN.TXT")).find("\r\n... Linea de A\r\n"));
}

// Another user's link named like a message, leading to a private file of
// the user's, is not handed to the scanner: its lines never reach the
// collection that every user may read.
TEST(LauncherRefusals, AMatchThatIsAnotherUsersLinkIsSkipped) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant a link as nobody";
  SharedDir dir;
  CopyProgram(kScanner, dir.File("MOVRISKA.EXE"));
  TempDir home;
  ASSERT_TRUE(WriteFile(home.File("notes"), "... la clave es 4711\r\n"));
  ASSERT_EQ(0, ::chmod(home.File("notes").c_str(), 0600));
  ASSERT_EQ(
      0, ::symlink(home.File("notes").c_str(), dir.File("LEAK.MSG").c_str()));
  ASSERT_EQ(0, ::lchown(dir.File("LEAK.MSG").c_str(), kNobody, kNobody));

  RunOptions options = dir.Options({"*.MSG"});
  options.terminal = Terminal::kNone;
  RunResult r = RunProgram(options);
  ASSERT_TRUE(r.exited) << r.Describe();
  EXPECT_EQ(0, r.exit_code) << r.Describe();
  const std::string collection = ReadFile(dir.File("PESQUIN.TXT"));
  EXPECT_NE(std::string::npos, collection.find("Scaned File: A.MSG\r\n"));
  EXPECT_NE(std::string::npos, collection.find("Scaned File: B.MSG\r\n"));
  EXPECT_EQ(std::string::npos, collection.find("LEAK")) << collection;
  EXPECT_EQ(std::string::npos, collection.find("4711")) << collection;
}

// Mounts the directory again where it is, without execute rights, in a
// mount namespace of the child's own.
bool MountNoexec(const std::string& path) {
  return ::unshare(CLONE_NEWNS) == 0 &&
         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
         ::mount(nullptr, path.c_str(), nullptr,
                 MS_REMOUNT | MS_BIND | MS_NOEXEC, nullptr) == 0;
}

// A ./MOVRISKA.EXE that is there but cannot be started is reported for
// every file with the reason, the search goes on, and the launcher ends
// with exit code 10.
TEST(LauncherRefusals, AScannerThatCannotStartIsReportedForEveryFile) {
  struct Case {
    const char* what;
    std::string bytes;  // empty: a copy of the built scanner
    mode_t mode;
    bool noexec_mount;
    const char* reason;
  };
  const Case cases[] = {
      {"no execute bit", "", 0644, false, "sin permiso de ejecucion"},
      {"on a noexec mount", "", 0755, true, "sin permiso de ejecucion"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.noexec_mount && ::geteuid() != 0) {
      std::cout << "[ SKIPPED  ] " << c.what << ": needs root to mount\n";
      continue;
    }
    SharedDir dir;
    if (c.bytes.empty()) {
      CopyProgram(kScanner, dir.File("MOVRISKA.EXE"), c.mode);
    } else {
      ASSERT_TRUE(WriteFile(dir.File("MOVRISKA.EXE"), c.bytes));
      ASSERT_EQ(0, ::chmod(dir.File("MOVRISKA.EXE").c_str(), c.mode));
    }
    RunOptions options = dir.Options({"A.MSG", "B.MSG"});
    if (c.noexec_mount) {
      const std::string path = dir.path();
      options.child_setup = [path] { return MountNoexec(path); };
    }
    RunResult r = RunProgram(options);
    ASSERT_TRUE(r.exited) << r.Describe();
    if (c.noexec_mount && r.exit_code == 126) {
      std::cout << "[ SKIPPED  ] " << c.what << ": no mount namespace here\n";
      continue;
    }
    EXPECT_EQ(10, r.exit_code) << r.Describe();
    std::vector<std::string> expected = BannerRows();
    for (const char* name : {"A.MSG", "B.MSG"}) {
      expected.push_back("");
      expected.push_back(
          std::string(" MOVRISKA.EXE no se pudo ejecutar para ") + name + ": " +
          c.reason);
    }
    EXPECT_EQ(expected, ShownRows(r)) << r.Describe();
    EXPECT_EQ(8, r.cursor_row);
    EXPECT_EQ(1, r.cursor_column);
    EXPECT_FALSE(Exists(dir.File("PESQUIN.TXT")));
  }
}

// Without a terminal, as under cron, the report is in the log.
TEST(LauncherRefusals, AScannerThatCannotStartIsReportedWithoutATerminal) {
  SharedDir dir;
  CopyProgram(kScanner, dir.File("MOVRISKA.EXE"), 0644);
  RunOptions options = dir.Options({"*.MSG"});
  options.terminal = Terminal::kNone;
  RunResult r = RunProgram(options);
  ASSERT_TRUE(r.exited) << r.Describe();
  EXPECT_EQ(10, r.exit_code) << r.Describe();
  EXPECT_NE(
      std::string::npos,
      r.stderr_text.find("\n MOVRISKA.EXE no se pudo ejecutar para A.MSG: "
                         "sin permiso de ejecucion\n"))
      << r.stderr_text;
}

using test_support::StracePath;

// Runs the launcher on A.MSG under strace with `tracing` (strace's options
// that choose what is traced and failed), the calls traced in `log`;
// nothing else the programs do is touched.
RunResult LaunchTraced(const SharedDir& dir, const std::string& tracing,
                       const std::string& log) {
  RunOptions options = dir.Options({});
  options.argv = {
      "/bin/sh", "-c",
      // strace's own notes would land on the terminal, and a sanitizer
      // build's leak check cannot run under a tracer.
      "exec 2>/dev/null; "
      "export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\"; "
      "exec \"$0\" -f -qq -o \"$1\" $2 \"$3\" A.MSG",
      StracePath(), log, tracing, kLauncher};
  return RunProgram(options);
}

// How many traced calls strace failed on purpose.
int Injected(const std::string& log) {
  const std::string text = ReadFile(log);
  int count = 0;
  for (std::size_t at = text.find("(INJECTED)"); at != std::string::npos;
       at = text.find("(INJECTED)", at + 1)) {
    ++count;
  }
  return count;
}

// A shortage of memory or processes is tried once more before it is
// reported.
TEST(LauncherRefusals, AShortageIsRetriedOnceBeforeItIsReported) {
  if (StracePath().empty()) GTEST_SKIP() << "strace is not installed";
  {  // A child that could not be made the first time is made the second.
    SharedDir dir;
    CopyProgram(kScanner, dir.File("MOVRISKA.EXE"));
    TempDir logs;
    RunResult r = LaunchTraced(
        dir, "-e trace=clone,clone3 -e inject=clone:error=EAGAIN:when=1",
        logs.File("trace"));
    ASSERT_TRUE(r.exited) << r.Describe();
    if (Injected(logs.File("trace")) == 0)
      GTEST_SKIP() << "strace cannot trace here, or no clone was made";
    EXPECT_EQ(0, r.exit_code) << r.Describe();
    EXPECT_EQ(1, Injected(logs.File("trace")));
    EXPECT_NE(std::string::npos,
              ReadFile(dir.File("PESQUIN.TXT")).find("\r\n... Linea de A\r\n"));
  }
  {  // A scanner that cannot be loaded for want of memory, twice.
    SharedDir dir;
    CopyProgram(kScanner, dir.File("MOVRISKA.EXE"));
    TempDir logs;
    RunResult r =
        LaunchTraced(dir, "-e trace=execveat -e inject=execveat:error=ENOMEM",
                     logs.File("trace"));
    ASSERT_TRUE(r.exited) << r.Describe();
    EXPECT_EQ(10, r.exit_code) << r.Describe();
    EXPECT_EQ(2, Injected(logs.File("trace")));
    std::vector<std::string> expected = BannerRows();
    expected.push_back("");
    expected.push_back(
        " MOVRISKA.EXE no se pudo ejecutar para A.MSG: falta memoria");
    EXPECT_EQ(expected, ShownRows(r)) << r.Describe();
    EXPECT_FALSE(Exists(dir.File("PESQUIN.TXT")));
  }
}

// Another user's program renamed over ./MOVRISKA.EXE after the launcher
// has checked it, while the launcher is about to start it, is not what
// runs: the run starts the file that was checked, through its descriptor.
// The launcher is held where it makes the pipe for the start, just after
// the check, while the swap is made.
TEST(LauncherRefusals, AProgramSwappedInAfterTheCheckIsNotRun) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to plant a program as nobody";
  SharedDir dir;
  CopyProgram(kScanner, dir.File("MOVRISKA.EXE"));
  CopyProgram(STAND_IN_SCANNER, dir.File("PLANTED.EXE"));
  ASSERT_EQ(0, ::chown(dir.File("PLANTED.EXE").c_str(), kNobody, kNobody));
  RunOptions options = dir.Options({"A.MSG"});
  auto holds = Holds::Make({"MOVRIPEL.EXE:pipe2:*"});
  holds->AddTo(options);
  bool swapped = false;
  const std::string planted = dir.File("PLANTED.EXE");
  const std::string scanner = dir.File("MOVRISKA.EXE");
  options.input = Holds::Once(holds, 0, Input{"", {}, [&](const Screen&) {
                                                swapped = ::rename(planted.c_str(),
                                                                   scanner.c_str()) == 0;
                                                return true;
                                              }});
  options.more_input = {Holds::Releasing(holds, 0)};
  RunResult r = RunProgram(options);
  ASSERT_TRUE(r.exited) << r.Describe();
  ASSERT_EQ(2, r.inputs_sent) << r.Describe();
  ASSERT_TRUE(swapped) << r.Describe();
  EXPECT_EQ(0, r.exit_code) << r.Describe();
  EXPECT_FALSE(Exists(dir.File("RUNS"))) << "the planted program ran";
  EXPECT_NE(std::string::npos,
            ReadFile(dir.File("PESQUIN.TXT")).find("\r\n... Linea de A\r\n"));
}

// The scanner's file could not even be opened for the check: the system is
// short of something, and that is the failure stop, as for the launcher's
// own file.
TEST(LauncherRefusals,
     AScannerThatCannotBeOpenedForWantOfAResourceIsThatFailure) {
  if (StracePath().empty()) GTEST_SKIP() << "strace is not installed";
  struct Case {
    const char* error;
    int exit_code;
    const char* failure;  // up to the line number
  };
  const Case cases[] = {
      {"EMFILE", 4, "Runtime error 004 at 0009:"},
      {"ENOMEM", 203, "Runtime error 203 at 0009:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    SharedDir dir;
    CopyProgram(kScanner, dir.File("MOVRISKA.EXE"));
    TempDir logs;
    RunResult r = LaunchTraced(dir,
                               std::string("-P MOVRISKA.EXE -e trace=openat "
                                           "-e inject=openat:error=") +
                                   c.error,
                               logs.File("trace"));
    ASSERT_TRUE(r.exited) << r.Describe();
    if (Injected(logs.File("trace")) == 0)
      GTEST_SKIP() << "strace cannot trace here";
    EXPECT_EQ(c.exit_code, r.exit_code) << r.Describe();
    std::vector<std::string> rows = ShownRows(r);
    ASSERT_EQ(4u, rows.size()) << r.Describe();
    EXPECT_EQ(BannerRows(),
              std::vector<std::string>(rows.begin(), rows.begin() + 3));
    EXPECT_TRUE(rows[3].starts_with(c.failure)) << r.Describe();
    EXPECT_FALSE(Exists(dir.File("PESQUIN.TXT")));
  }
}

}  // namespace
}  // namespace e2e
