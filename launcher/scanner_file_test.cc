// scanner_file_test.cc: which scanner files the launcher runs, and that what
// runs is what was checked, on real files and real child processes.
#include "launcher/scanner_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/test_files.h"

namespace launcher {
namespace {

// Puts different kinds of file under the scanner's name in a scratch directory and compares the
// verdict ScannerFile gives with the one expected, then starts accepted files as real child
// processes. CopyStandIn supplies a stamped program, and the table's setups place it, link to it
// or spoil it. RunOnce starts it from inside the scratch directory, where it appends a line to
// RUNS that the tests read back. Cases that need files of another user run as root only.
constexpr uid_t kNobody = 65534;

// The chmod sets exactly the wanted mode, since copy_file carries over the source's. A failed
// ASSERT here returns from this helper only, not from the test that called it.
void CopyStandIn(const std::string& path, mode_t mode = 0755) {
  std::filesystem::copy_file(STAND_IN_SCANNER, path,
                             std::filesystem::copy_options::overwrite_existing);
  ASSERT_EQ(0, ::chmod(path.c_str(), mode));
}

TEST(ScannerFile, RunsOnlyARegularFileNoOtherUserCouldHaveChosen) {
  using Setup = std::function<void(const test_support::TempDir&)>;
  struct Case {
    const char* what;
    Setup setup;
    bool as_root_only;  // needs another user's files
    ScannerVerdict verdict;
  };
  // The mode is captured by value: the setup runs later, in the loop over the cases, when this
  // call has long returned.
  auto scanner = [](mode_t mode) {
    return [mode](const test_support::TempDir& dir) {
      CopyStandIn(dir.File("MOVRISKA.EXE"), mode);
    };
  };
  // The target is stored as the link's text, so "REAL.EXE" means the file beside the link, and it
  // need not exist. lchown changes the link itself where chown would follow it, and is left out
  // for the user's own links so that those cases run without root.
  auto link_to = [](const char* target, uid_t owner) {
    return [target, owner](const test_support::TempDir& dir) {
      ASSERT_EQ(0, ::symlink(target, dir.File("MOVRISKA.EXE").c_str()));
      if (owner != ::geteuid()) {
        ASSERT_EQ(0, ::lchown(dir.File("MOVRISKA.EXE").c_str(), owner, owner));
      }
    };
  };
  // The real file comes first, then `then` puts the link to it or, where the file already has the
  // scanner's name, adds nothing.
  auto with_real = [](const char* name, uid_t owner, Setup then) {
    return [name, owner, then](const test_support::TempDir& dir) {
      CopyStandIn(dir.File(name));
      if (owner != ::geteuid()) {
        ASSERT_EQ(0, ::chown(dir.File(name).c_str(), owner, owner));
      }
      then(dir);
    };
  };
  const Case cases[] = {
      {"the user's own", scanner(0755), false, ScannerVerdict::kRunnable},
      {"group-writable", scanner(0775), false,
       ScannerVerdict::kWritableByGroup},
      {"a program without a build's stamp",
       [](const test_support::TempDir& dir) {
         std::filesystem::copy_file("/bin/sh", dir.File("MOVRISKA.EXE"));
       },
       false, ScannerVerdict::kNotTheScanner},
      {"the old DOS program",
       [](const test_support::TempDir& dir) {
         ASSERT_TRUE(dir.Write("MOVRISKA.EXE", "MZ not for this system", 0755));
       },
       false, ScannerVerdict::kNotTheScanner},
      // Not read whole into memory.
      {"a file far bigger than any scanner",
       [](const test_support::TempDir& dir) {
         CopyStandIn(dir.File("MOVRISKA.EXE"));
         // Grows the copy to 1 GiB, above the 256 MiB StampVerdict accepts, so its size alone
         // refuses it.
         ASSERT_EQ(0, ::truncate(dir.File("MOVRISKA.EXE").c_str(), 1LL << 30));
       },
       false, ScannerVerdict::kNotTheScanner},
      {"a stamped program changed since",
       [](const test_support::TempDir& dir) {
         CopyStandIn(dir.File("MOVRISKA.EXE"));
         std::string bytes = test_support::ReadFile(dir.File("MOVRISKA.EXE"));
         const std::size_t at = bytes.find("movri: bytes that no code reads");
         ASSERT_NE(std::string::npos, at);
         // Flips the lowest bit, "m" (0x6D) to "l" (0x6C): the length stays the same and only the
         // digest can tell.
         bytes[at] ^= 1;
         ASSERT_TRUE(dir.Write("MOVRISKA.EXE", bytes, 0755));
       },
       false, ScannerVerdict::kNotTheScanner},
      {"writable by every user", scanner(0757), false,
       ScannerVerdict::kWritableByAll},
      {"another user's",
       with_real("MOVRISKA.EXE", kNobody, [](const test_support::TempDir&) {}),
       true, ScannerVerdict::kOthersFile},
      {"the user's link to the user's file",
       with_real("REAL.EXE", ::geteuid(), link_to("REAL.EXE", ::geteuid())),
       false, ScannerVerdict::kRunnable},
      {"another user's link to the user's file",
       with_real("REAL.EXE", ::geteuid(), link_to("REAL.EXE", kNobody)), true,
       ScannerVerdict::kOthersLink},
      {"the user's link to another user's file",
       with_real("REAL.EXE", kNobody, link_to("REAL.EXE", ::geteuid())), true,
       ScannerVerdict::kOthersFile},
      {"a dangling link", link_to("GONE.EXE", ::geteuid()), false,
       ScannerVerdict::kMissing},
      {"a directory",
       [](const test_support::TempDir& dir) {
         ASSERT_EQ(0, ::mkdir(dir.File("MOVRISKA.EXE").c_str(), 0755));
       },
       false, ScannerVerdict::kMissing},
      // Checked without being opened for reading: no writer, and no hang.
      {"a FIFO",
       [](const test_support::TempDir& dir) {
         ASSERT_EQ(0, ::mkfifo(dir.File("MOVRISKA.EXE").c_str(), 0755));
       },
       false, ScannerVerdict::kMissing},
      {"nothing", [](const test_support::TempDir&) {}, false,
       ScannerVerdict::kMissing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Passes over this case alone; the others still run without root.
    if (c.as_root_only && ::geteuid() != 0) continue;
    test_support::TempDir dir;
    // A directory every user may write, as where the attacks happen.
    ASSERT_EQ(0, ::chmod(dir.path().c_str(), 0777));
    c.setup(dir);
    // A failed ASSERT inside a setup ends only that lambda, so the test has to stop here itself.
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(c.verdict,
              ScannerFile(dir.File("MOVRISKA.EXE").c_str()).verdict());
  }
}

// Runs the checked scanner in `dir` on one name and waits for it; the
// errno of its start, or 0.
int RunOnce(const ScannerFile& scanner, const test_support::TempDir& dir) {
  // Only text for the child's argv[0]: Start runs the checked descriptor and never looks this name
  // up.
  char path[] = "./MOVRISKA.EXE";
  char name[] = "nota.msg";
  char* argv[] = {path, name, nullptr};
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  ScannerStart start = scanner.Start(argv);
  int error = start.AwaitStart();
  // Waiting for the exit, not just the exec, ensures the line is in RUNS before a test reads it.
  // With no child the number is 0, which waitpid would take as any child of the process group.
  if (start.child() > 0) ::waitpid(start.child(), nullptr, 0);
  std::filesystem::current_path(before);
  return error;
}

TEST(ScannerFile, RunsTheFileThatWasCheckedWithTheArgumentsGiven) {
  test_support::TempDir dir;
  CopyStandIn(dir.File("MOVRISKA.EXE"));
  const ScannerFile scanner(dir.File("MOVRISKA.EXE").c_str());
  ASSERT_EQ(ScannerVerdict::kRunnable, scanner.verdict());
  // Another file put in its place after the check, by name, is not what
  // runs: had the name been run, it would have failed with ENOEXEC.
  ASSERT_TRUE(dir.Write("OTHER.EXE", "MZ not a program of this system", 0755));
  // The rename takes only the name away; the descriptor in `scanner` keeps the checked file alive.
  ASSERT_EQ(0, ::rename(dir.File("OTHER.EXE").c_str(),
                        dir.File("MOVRISKA.EXE").c_str()));

  EXPECT_EQ(0, RunOnce(scanner, dir));
  EXPECT_EQ("./MOVRISKA.EXE|nota.msg|default\n",
            test_support::ReadFile(dir.File("RUNS")));

  // Once more: every run starts the same checked file.
  EXPECT_EQ(0, RunOnce(scanner, dir));
  EXPECT_EQ(2 * std::string("./MOVRISKA.EXE|nota.msg|default\n").size(),
            test_support::ReadFile(dir.File("RUNS")).size());
}

TEST(ScannerFile, AStartThatFailsInTheChildReachesTheLauncher) {
  test_support::TempDir dir;
  // The verdict looks at owner, write bits and stamp, not at execute bits, so this file still
  // counts as runnable.
  CopyStandIn(dir.File("MOVRISKA.EXE"), 0644);  // no execute bit
  const ScannerFile scanner(dir.File("MOVRISKA.EXE").c_str());
  ASSERT_EQ(ScannerVerdict::kRunnable, scanner.verdict());
  // fexecve fails in the child, which sends its errno through the pipe for AwaitStart to return.
  EXPECT_EQ(EACCES, RunOnce(scanner, dir));
}

}  // namespace
}  // namespace launcher
