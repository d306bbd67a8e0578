// security_e2e_test.cc: the built programs attacked by another user
// (nobody) in a directory everyone may write, with no sticky bit: links of
// the user's swapped with links of theirs while the programs run, a user's
// links where root runs the programs, hard links to files that are not
// theirs to choose. The run's user is root, so the planted files are given
// to nobody; without root the tests skip.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/others.h"
#include "tests/e2e/pty_harness.h"
#include "tests/e2e/spawn.h"
#include "tests/support/name_swapper.h"
#include "tests/support/test_files.h"

namespace e2e {
namespace {

const std::string kBuildDir = MOVRI_BUILD_DIR;
const std::string kScanner = kBuildDir + "/MOVRISKA.EXE";
const std::string kLauncher = kBuildDir + "/MOVRIPEL.EXE";

// What one run of a program came to.
struct Ran {
  int exit_code = -1;  // -1: it did not end by itself in time
  std::string out, err;
};

class Attacked : public testing::Test {
 protected:
  void SetUp() override {
    NeedNobody(&nobody_, &nogroup_);
    if (IsSkipped()) return;
    ASSERT_EQ(0, ::chmod(shared_.path().c_str(), 0777));  // no sticky bit
  }

  std::string Shared(const std::string& name) const { return shared_.File(name); }
  std::string Home(const std::string& name) const { return home_.File(name); }

  // A link at `path` to `target`, made by nobody, or by the user.
  void Link(const std::string& target, const std::string& path,
            bool theirs = true) const {
    ASSERT_EQ(0, ::symlink(target.c_str(), path.c_str())) << path;
    if (theirs) {
      ASSERT_EQ(0, ::lchown(path.c_str(), nobody_, nogroup_)) << path;
    }
  }

  // Runs argv in `cwd` with no terminal, the screen to standard error;
  // runs at once need each a `worker` number of their own.
  Ran Run(const std::vector<std::string>& argv, const std::string& cwd,
          int worker = 0) const {
    const std::string out = logs_.File("out" + std::to_string(worker));
    const std::string err = logs_.File("err" + std::to_string(worker));
    const Spawned child = Spawn(argv, cwd, out, err);
    Ran ran;
    ran.exit_code = ExitCodeOf(WaitFor(child, std::chrono::seconds(60)));
    ran.out = ReadFile(out);
    ran.err = ReadFile(err);
    return ran;
  }

  // Tries `attempt` while nobody swaps `mine` and `theirs` in the shared
  // directory: at least 1000 times, and until the user's link and the
  // refusal of theirs have both been met, so that the swap is known to have
  // been under way each way. Several tries run at once, each with a
  // `worker` number of its own (a sanitizer build starts slowly).
  // `attempt` gives 0 for the user's link followed, 1 for a refusal, 2 for
  // a hit (what their link leads to was reached), after which the test
  // ends, as a hit stays where it landed; anything else fails the test.
  void UnderSwaps(const std::string& mine, const std::string& theirs,
                  const std::function<int(int)>& attempt) const {
    test_support::NameSwapper swapper(shared_.path(), mine, theirs, nobody_,
                                      nogroup_);
    ASSERT_TRUE(swapper.running());
    std::atomic<int> tries{0}, followed{0}, refused{0}, stop{0};
    auto work = [&](int worker) {
      // The cap only stops a run that never meets one of the two.
      while (stop == 0 && tries < 20000 &&
             (tries < 1000 || followed == 0 || refused == 0)) {
        const int number = ++tries;
        const int outcome = attempt(worker);
        if (outcome == 0) ++followed;
        if (outcome == 1) ++refused;
        if (outcome == 2) ADD_FAILURE() << "a hit at try " << number;
        if (outcome != 0 && outcome != 1) stop = 1;
      }
    };
    const int workers = static_cast<int>(
        std::clamp(std::thread::hardware_concurrency() / 2, 1u, 8u));
    std::vector<std::thread> threads;
    for (int worker = 0; worker < workers; ++worker) {
      threads.emplace_back(work, worker);
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_GE(tries, 1000);
    EXPECT_GT(followed, 0) << "the user's link was never met";
    EXPECT_GT(refused, 0) << "their link was never met";
  }

  // A hard link at `path` to `target`, made by nobody where the kernel
  // lets them (fs.protected_hardlinks 0), else by root, which leaves the
  // same file behind; a root-owned copy where no link can be made across
  // file systems. This process's settings are left as they are: ctest runs
  // other tests at the same time.
  void HardLink(const std::string& target, const std::string& path) const {
    const pid_t child = ::fork();
    if (child == 0) {
      if (::setgid(nogroup_) != 0 || ::setuid(nobody_) != 0) ::_exit(1);
      ::_exit(::link(target.c_str(), path.c_str()) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    if (::link(target.c_str(), path.c_str()) == 0) return;
    ASSERT_EQ(EXDEV, errno) << path;
    std::filesystem::copy_file(target, path);
  }

  uid_t nobody_ = 0;
  gid_t nogroup_ = 0;
  TempDir shared_;  // everyone may write it
  TempDir home_;    // the user's own files, out of the shared directory
  TempDir logs_;
};

// The user's link PESQUIN.TXT, to a collection elsewhere, swapped with
// nobody's link to the user's .bashrc: no scan ever appends there.
TEST_F(Attacked, ASwappedCollectionLinkNeverLeadsTheScanElsewhere) {
  const std::string bashrc = Home("bashrc");
  const std::string rc_text = "export PS1='$ '\n";
  ASSERT_TRUE(WriteFile(bashrc, rc_text));
  ASSERT_TRUE(WriteFile(Shared("ECO.JDT"), "... uno;touch /tmp/pwned;#\r\n"));
  ASSERT_TRUE(WriteFile(Home("PESQUIN.TXT"), ""));  // gets its banner at once
  Link(Home("PESQUIN.TXT"), Shared("PESQUIN.TXT"), /*theirs=*/false);
  Link(bashrc, Shared("swap"));
  UnderSwaps("PESQUIN.TXT", "swap", [&](int worker) {
    const Ran ran = Run({kScanner, "ECO.JDT"}, shared_.path(), worker);
    if (ReadFile(bashrc) != rc_text) return 2;
    if (ran.exit_code == 0) return 0;
    if (ran.exit_code == 5 && ran.out.starts_with("Runtime error 005 at "))
      return 1;
    ADD_FAILURE() << "exit " << ran.exit_code << ": " << ran.out << ran.err;
    return -1;
  });
}

// The user's link to a message, swapped with nobody's link to a private
// file of the user's: its tag line never reaches the collection.
TEST_F(Attacked, ASwappedMessageLinkNeverLeadsTheScanElsewhere) {
  ASSERT_TRUE(WriteFile(Home("public"), "... publico\r\n"));
  ASSERT_TRUE(WriteFile(Home("private"), "... la clave es 4711\r\n"));
  ASSERT_EQ(0, ::chmod(Home("private").c_str(), 0600));
  Link(Home("public"), Shared("ECO.JDT"), /*theirs=*/false);
  Link(Home("private"), Shared("swap"));
  UnderSwaps("ECO.JDT", "swap", [&](int worker) {
    const Ran ran = Run({kScanner, "ECO.JDT"}, shared_.path(), worker);
    if (ReadFile(Shared("PESQUIN.TXT")).find("4711") != std::string::npos)
      return 2;
    if (ran.exit_code == 0) return 0;
    if (ran.exit_code == 1 &&
        ran.err.find(" El archivo ECO.JDT no existe!") != std::string::npos)
      return 1;
    ADD_FAILURE() << "exit " << ran.exit_code << ": " << ran.out << ran.err;
    return -1;
  });
}

// The launcher's own two looks, each swapped at once: ./MOVRISKA.EXE (the
// user's link to the scanner, against nobody's link to another program
// that would pass every other check: a stamped program of root's that
// leaves RUNS behind), and the directory in front of the pattern (the
// user's link to a directory of messages, against nobody's link to a
// private directory of the user's, whose file names are not to be shown).
TEST_F(Attacked, SwappedLinksNeverLeadTheLauncherElsewhere) {
  std::filesystem::copy_file(STAND_IN_SCANNER, Home("OTHER.EXE"));
  ASSERT_EQ(0, ::mkdir(Home("mail").c_str(), 0755));
  ASSERT_TRUE(WriteFile(Home("mail/ECO.JDT"), "... publico\r\n"));
  ASSERT_EQ(0, ::mkdir(Home("private").c_str(), 0700));
  ASSERT_TRUE(WriteFile(Home("private/SECRETO.JDT"), "... 4711\r\n"));
  Link(kScanner, Shared("MOVRISKA.EXE"), /*theirs=*/false);
  Link(Home("OTHER.EXE"), Shared("swap_exe"));
  Link(Home("mail"), Shared("D"), /*theirs=*/false);
  Link(Home("private"), Shared("swap_dir"));
  test_support::NameSwapper directory_swapper(shared_.path(), "D", "swap_dir",
                                              nobody_, nogroup_);
  ASSERT_TRUE(directory_swapper.running());
  UnderSwaps("MOVRISKA.EXE", "swap_exe", [&](int worker) {
    const Ran ran = Run({kLauncher, "D/*.JDT"}, shared_.path(), worker);
    const std::string stored = ReadFile(Shared("PESQUIN.TXT"));
    if (::access(Shared("RUNS").c_str(), F_OK) == 0 ||
        ran.err.find("SECRETO") != std::string::npos ||
        stored.find("SECRETO") != std::string::npos ||
        stored.find("4711") != std::string::npos) {
      return 2;
    }
    if (ran.exit_code == 0) return 0;
    if (ran.exit_code == 1 &&
        ran.err.find(" El archivo MOVRISKA.EXE es un enlace de otro usuario: "
                     "no se ejecuta") != std::string::npos) {
      return 1;
    }
    ADD_FAILURE() << "exit " << ran.exit_code << ": " << ran.out << ran.err;
    return -1;
  });
}

// Root, running the programs in a user's own directory, follows none of
// that user's links: not to a shell named MOVRISKA.EXE, which would run on
// every match as root; not to the real scanner either (the README's tree
// recipe compares the file, which such a link passes, and the user then
// chooses the collection); not as PESQUIN.TXT, to a file of root's.
TEST_F(Attacked, RootInAUsersDirectoryFollowsNoneOfTheUsersLinks) {
  TempDir user_dir;
  ASSERT_EQ(0, ::chown(user_dir.path().c_str(), nobody_, nogroup_));
  ASSERT_EQ(0, ::chmod(user_dir.path().c_str(), 0755));
  const std::string message = user_dir.File("B.JDT");
  ASSERT_TRUE(WriteFile(message, "touch RAN\n... linea de B\r\n"));
  ASSERT_EQ(0, ::chown(message.c_str(), nobody_, nogroup_));
  const std::string roots = Home("root_only");
  const std::string roots_text = "root's own\n";
  ASSERT_TRUE(WriteFile(roots, roots_text));
  Link(roots, user_dir.File("PESQUIN.TXT"));
  for (const std::string& scanner : {std::string("/bin/sh"), kScanner}) {
    SCOPED_TRACE("MOVRISKA.EXE -> " + scanner);
    ::unlink(user_dir.File("MOVRISKA.EXE").c_str());
    Link(scanner, user_dir.File("MOVRISKA.EXE"));
    const Ran ran = Run({kLauncher, "*.JDT"}, user_dir.path());
    EXPECT_EQ(1, ran.exit_code) << ran.out << ran.err;
    EXPECT_NE(std::string::npos,
              ran.err.find("\n\n El archivo MOVRISKA.EXE es un enlace de otro "
                           "usuario: no se ejecuta\n"))
        << ran.err;
    EXPECT_FALSE(std::filesystem::exists(user_dir.File("RAN")));
  }
  const Ran ran = Run({kScanner, "B.JDT"}, user_dir.path());
  EXPECT_EQ(5, ran.exit_code) << ran.out << ran.err;
  EXPECT_TRUE(ran.out.starts_with("Runtime error 005 at ")) << ran.out;
  EXPECT_EQ(roots_text, ReadFile(roots));
}

// Another program of root's, hard-linked (or copied) as MOVRISKA.EXE, is
// no scanner: refused, and never run on the matches.
TEST_F(Attacked, AnotherProgramHardLinkedAsTheScannerIsNotRun) {
  char* real = ::realpath("/bin/bash", nullptr);
  if (real == nullptr) GTEST_SKIP() << "no /bin/bash";
  const std::string bash = real;
  std::free(real);
  HardLink(bash, Shared("MOVRISKA.EXE"));
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(WriteFile(Shared("B.MSG"), "touch RAN\n... linea de B\r\n"));
  const Ran ran = Run({kLauncher, "*.MSG"}, shared_.path());
  EXPECT_EQ(1, ran.exit_code) << ran.out << ran.err;
  EXPECT_NE(std::string::npos,
            ran.err.find("\n\n El archivo MOVRISKA.EXE no es el buscador de "
                         "TagLines: no se ejecuta\n"))
      << ran.err;
  EXPECT_FALSE(std::filesystem::exists(Shared("RAN")));
  EXPECT_FALSE(std::filesystem::exists(Shared("PESQUIN.TXT")));
}

// A file of the user's hard-linked as PESQUIN.TXT into a directory others
// may write is refused before anything is written or cut (its last bytes
// hold an end-of-file mark that an append would cut); the user's own hard
// link in a directory only they may write keeps working.
TEST_F(Attacked, AHardLinkedCollectionIsRefusedWhereOthersMayWrite) {
  std::string binary(200, 'x');
  binary[190] = '\x1a';
  struct Case {
    const char* what;
    mode_t mode;
    bool refused;
  };
  const Case cases[] = {
      {"everyone may write", 0777, true},
      {"everyone may write, sticky", 01777, true},
      {"the group may write", 02770, true},
      {"only the user may write", 0755, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ASSERT_EQ(0, ::chmod(dir.path().c_str(), c.mode));
    const std::string file = Home(std::string("file") + std::to_string(c.mode));
    ASSERT_TRUE(WriteFile(file, binary));
    HardLink(file, dir.File("PESQUIN.TXT"));
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(WriteFile(dir.File("ECO.JDT"), "... nueva\r\n"));
    const Ran ran = Run({kScanner, "ECO.JDT"}, dir.path());
    if (c.refused) {
      EXPECT_EQ(5, ran.exit_code) << ran.out << ran.err;
      EXPECT_TRUE(ran.out.starts_with("Runtime error 005 at ")) << ran.out;
      EXPECT_EQ(binary, ReadFile(file));
    } else {
      EXPECT_EQ(0, ran.exit_code) << ran.out << ran.err;
      EXPECT_TRUE(ReadFile(file).ends_with("\r\n... nueva\r\n"));
    }
  }
}

// The directory in front of a pattern, when it is another user's link to a
// private directory of the user's, is not searched: none of its names is
// shown, nothing is scanned. The user's own link to it is searched.
TEST_F(Attacked, APatternsDirectoryThatIsAnotherUsersLinkIsNotSearched) {
  ASSERT_EQ(0, ::mkdir(Home("private").c_str(), 0700));
  ASSERT_TRUE(WriteFile(Home("private/SECRETO.JDT"), "... 4711\r\n"));
  Link(kScanner, Shared("MOVRISKA.EXE"), /*theirs=*/false);
  Link(Home("private"), Shared("d"));
  Ran ran = Run({kLauncher, "d/*.*"}, shared_.path());
  EXPECT_EQ(0, ran.exit_code) << ran.out << ran.err;
  EXPECT_EQ(std::string::npos, ran.err.find("SECRETO")) << ran.err;
  EXPECT_FALSE(std::filesystem::exists(Shared("PESQUIN.TXT")));

  Link(Home("private"), Shared("mine"), /*theirs=*/false);
  ran = Run({kLauncher, "mine/*.*"}, shared_.path());
  EXPECT_EQ(0, ran.exit_code) << ran.out << ran.err;
  EXPECT_NE(std::string::npos, ReadFile(Shared("PESQUIN.TXT"))
                                   .find("Scaned File: MINE/SECRETO.JDT\r\n"));
}

}  // namespace
}  // namespace e2e
