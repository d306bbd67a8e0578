// scanner_shared_dir_e2e_test.cc: MOVRISKA.EXE in a directory others may
// write, against what another user (nobody) plants there: links named like
// the collection or a message, and FIFOs. The run's user is root here, so
// the planted files are given to nobody with lchown; without root the
// tests skip.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "tests/e2e/others.h"
#include "tests/e2e/scanner_e2e.h"
#include "tests/e2e/spawn.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

class SharedDirectory : public ScannerTest {
 protected:
  void SetUp() override {
    NeedNobody(&nobody_, &nogroup_);
    if (IsSkipped()) return;
    // Anyone may write here; no sticky bit.
    ASSERT_EQ(0, ::chmod(dir_.path().c_str(), 0777));
  }
  // A link at `name` to `target`, made by nobody.
  void PlantLink(const std::string& target, const std::string& name) const {
    ASSERT_EQ(0, ::symlink(target.c_str(), Path(name).c_str()));
    ASSERT_EQ(0, ::lchown(Path(name).c_str(), nobody_, nogroup_));
  }
  RunResult ScanPlain(const std::string& name) const {
    RunOptions options = Options({name});
    options.terminal = Terminal::kNone;
    options.timeout = std::chrono::seconds(10);
    return RunProgram(options);
  }

  uid_t nobody_ = 0;
  gid_t nogroup_ = 0;
  TempDir elsewhere_;  // the user's own files, out of the shared directory
};

// Someone else's link named PESQUIN.TXT, leading to a file of the user's or
// to nowhere: failure 5 before anything is written, the target untouched
// or not made. The user's own link to a shared collection keeps working.
TEST_F(SharedDirectory, TheCollectionFollowsOnlyTrustedLinks) {
  const std::string private_text = "export SECRETO=1\n";
  const std::string notes = elsewhere_.File("notes");
  Write("echo.msg", "... $(touch /tmp/pwned)\r\n");
  {
    ASSERT_TRUE(WriteFile(notes, private_text));
    ::chmod(notes.c_str(), 0600);
    PlantLink(notes, kCollectionName);
    RunResult r = ScanPlain("echo.msg");
    ASSERT_TRUE(r.exited) << r.Describe();
    EXPECT_EQ(5, r.exit_code);
    EXPECT_TRUE(r.stdout_text.starts_with("Runtime error 005 at ")) << r.stdout_text;
    EXPECT_EQ(private_text, ReadFile(notes));
    fs::remove(Path(kCollectionName));
  }
  {
    const std::string nowhere = elsewhere_.File("made_by_the_run");
    PlantLink(nowhere, kCollectionName);
    RunResult r = ScanPlain("echo.msg");
    ASSERT_TRUE(r.exited) << r.Describe();
    EXPECT_EQ(5, r.exit_code);
    EXPECT_FALSE(fs::exists(nowhere));
    fs::remove(Path(kCollectionName));
  }
  {
    const std::string shared = elsewhere_.File("PESQUIN.TXT");
    const std::string old = CollectionHeading() + "... Vieja\r\n";
    ASSERT_TRUE(WriteFile(shared, old));
    ASSERT_EQ(0, ::symlink(shared.c_str(), Path(kCollectionName).c_str()));
    RunResult r = ScanPlain("echo.msg");
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.Describe();
    CollectionModel model(old);
    model.Scan("... $(touch /tmp/pwned)\r\n", "ECHO.MSG");
    std::string kept = ReadFile(shared);
    NormalizeStamps(kept);
    EXPECT_EQ(model.bytes(), kept);
  }
}

// What may be scanned among others' files: someone else's link to the
// user's private file and someone else's FIFO get the missing-file screen
// at once and nothing is stored; the user's own link is scanned.
TEST_F(SharedDirectory, AScannedFileFollowsOnlyTrustedLinksAndOwnFifos) {
  const std::string notes = elsewhere_.File("notes");
  ASSERT_TRUE(WriteFile(notes, "... the door code is 4711\r\n"));
  ::chmod(notes.c_str(), 0600);
  struct Case {
    const char* what;
    std::string name;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"a planted link", "LEAK.JDT", [&] { PlantLink(notes, "LEAK.JDT"); }},
      {"a planted FIFO", "ECHO.JDT",
       [&] {
         ASSERT_EQ(0, ::mkfifo(Path("ECHO.JDT").c_str(), 0666));
         ASSERT_EQ(0, ::chown(Path("ECHO.JDT").c_str(), nobody_, nogroup_));
       }},
      {"a planted link to the user's own FIFO", "TUBO.JDT",
       [&] {
         ASSERT_EQ(0, ::mkfifo(elsewhere_.File("tubo").c_str(), 0600));
         PlantLink(elsewhere_.File("tubo"), "TUBO.JDT");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.plant();
    RunResult r = ScanPlain(c.name);
    ASSERT_TRUE(r.exited) << r.Describe();
    EXPECT_EQ(1, r.exit_code);
    EXPECT_NE(std::string::npos,
              r.stderr_text.find(" El archivo " + c.name + " no existe!"))
        << r.stderr_text;
    EXPECT_FALSE(CollectionExists());
  }
  ASSERT_EQ(0, ::symlink(notes.c_str(), Path("MIO.JDT").c_str()));
  RunResult r = ScanPlain("MIO.JDT");
  ASSERT_TRUE(r.exited && r.exit_code == 0) << r.Describe();
  EXPECT_TRUE(Collection().ends_with("\r\n... the door code is 4711\r\n"));
}

class PipeSpool : public ScannerTest {
 protected:
  TempDir elsewhere_;
};

// A pipe the user's shell made is read whole into a spool, in /tmp when
// TMPDIR names a directory that is gone.
TEST_F(PipeSpool, APipeIsSpooledInTmpWhenTmpdirIsGone) {
  const std::string source = "... Por el tubo\r\n";
  RunOptions options = Options({"/dev/stdin"});
  options.terminal = Terminal::kNone;
  options.env.push_back("TMPDIR=" + elsewhere_.File("gone"));
  options.child_setup = StdinFromPipe(source);
  RunResult r = RunProgram(options);
  ASSERT_TRUE(r.exited && r.exit_code == 0) << r.Describe();
  EXPECT_TRUE(Collection().ends_with("\r\n... Por el tubo\r\n"));
}

}  // namespace
}  // namespace e2e
