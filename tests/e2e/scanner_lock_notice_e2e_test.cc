// scanner_lock_notice_e2e_test.cc: what MOVRISKA.EXE says while another
// process holds the collection's lock: who holds it, named only while that
// is so, and the row it says it in.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/others.h"
#include "tests/e2e/scanner_e2e.h"
#include "tests/e2e/spawn.h"
#include "tests/e2e/terminal_e2e.h"

namespace e2e {
namespace {

// How the lock came to be held: by the process that took it, or by the
// child it forked, the taker having ended or having closed its descriptor.
enum class Taker { kHolds, kEnded, kLetGo };

// Holds the lock on `path` as `taker` says until destroyed. pid() is the
// process that took it, the one the system names.
class ForkedHolder {
 public:
  ForkedHolder(const std::string& path, Taker taker) {
    int ready[2], release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) return;
    release_ = release[1];
    taker_ = ::fork();
    if (taker_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
      if (taker != Taker::kHolds && ::fork() == 0) {
        // The child shares the lock through the descriptor it inherited.
        if (taker == Taker::kEnded) (void)!::write(ready[1], "x", 1);
        char c;
        (void)!::read(release[0], &c, 1);
        ::_exit(0);
      }
      if (taker == Taker::kEnded) ::_exit(0);
      if (taker == Taker::kLetGo) ::close(fd);
      (void)!::write(ready[1], "x", 1);
      char c;
      (void)!::read(release[0], &c, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    if (taker == Taker::kEnded) {
      ::waitpid(taker_, nullptr, 0);
      ended_ = true;
    }
    char c;
    held_ = taker_ > 0 && ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
  }
  ~ForkedHolder() { Release(); }
  bool held() const { return held_; }
  pid_t pid() const { return taker_; }
  // Lets the lock go: every holder reads the end of the release pipe.
  void Release() {
    if (release_ < 0) return;
    ::close(release_);
    release_ = -1;
    if (!ended_ && taker_ > 0) ::waitpid(taker_, nullptr, 0);
  }

 private:
  pid_t taker_ = -1;
  int release_ = -1;
  bool held_ = false;
  bool ended_ = false;
};

// A process is named as the holder only while it lives and holds the lock
// itself; one that ended, or let its descriptor go, leaving the lock to a
// child it forked, is "otro proceso".
TEST(ScannerLockNotice, TheHolderIsNamedOnlyWhileItHoldsTheLock) {
  struct Case {
    const char* what;
    Taker taker;
    bool named;
  };
  const Case cases[] = {
      {"the taker holds it", Taker::kHolds, true},
      {"the taker ended, its child holds it", Taker::kEnded, false},
      {"the taker let it go to its child", Taker::kLetGo, false},
  };
  const std::string old = CollectionHeading() + "... Vieja\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir, logs;
    ASSERT_TRUE(WriteFile(dir.File(kCollectionName), old));
    ASSERT_TRUE(WriteFile(dir.File("foo.jdt"), "... Nueva\r\n"));
    ForkedHolder holder(dir.File(kCollectionName), c.taker);
    ASSERT_TRUE(holder.held());
    Spawned run = Spawn({kScanner, "foo.jdt"}, dir.path(), logs.File("out"), logs.File("err"));
    const std::string who = c.named ? "el proceso " + std::to_string(holder.pid()) + " (" +
                                          CommandOf(::getpid()) + ")"
                                    : "otro proceso";
    const bool said = WaitUntil(
        [&logs] { return ReadFile(logs.File("err")).find("esperando...\n") != std::string::npos; },
        std::chrono::seconds(20));
    holder.Release();
    EXPECT_EQ(0, ExitCodeOf(WaitFor(run, std::chrono::seconds(30))));
    ASSERT_TRUE(said) << ReadFile(logs.File("err"));
    const std::string err = ReadFile(logs.File("err"));
    EXPECT_NE(std::string::npos,
              err.find(" PESQUIN.TXT esta bloqueado por " + who + ", esperando...\n"))
        << err;
  }
}

// The row that says who holds the lock wraps at a narrow terminal as every
// row does (the rows below it move down while it shows), and once the lock
// comes it is cleared and the screen is the one a run without a wait
// shows, also when the window's width changed during the wait.
TEST_F(ScannerTerminal, TheLockWaitRowWrapsAndIsClearedAtAnyWidth) {
  if (::access("/usr/bin/flock", X_OK) != 0) GTEST_SKIP() << "flock(1) is not installed";
  const std::vector<std::string> reference = Reference("foo.jdt");
  struct Case {
    int width;
    int resized_to;  // 0: not resized
  };
  for (const Case c : {Case{80, 0}, Case{40, 0}, Case{30, 0}, Case{80, 40}, Case{40, 30},
                       Case{40, 80}}) {
    SCOPED_TRACE(std::to_string(c.width) + " columns, then " + std::to_string(c.resized_to));
    Write(kCollectionName, CollectionHeading());
    TempDir logs;
    auto holder = std::make_shared<FlockHolder>(dir_.path(), logs.path());
    ASSERT_TRUE(holder->held());
    std::string text = " PESQUIN.TXT esta bloqueado por el proceso " +
                       std::to_string(holder->pid()) + " (flock), esperando...";
    for (char& ch : text)
      if (ch >= '0' && ch <= '9') ch = '9';
    const std::string wrapped = Joined(Wrapped({text}, std::min(c.width, 80)));
    RunOptions options = JobOptions({"foo.jdt"});
    options.columns = c.width;
    // Acts once the whole text shows, on rows of its own.
    options.input = Input{"", {}, [wrapped](const Screen& s) {
                            return Joined(Shown(s)).find(wrapped) != std::string::npos;
                          }};
    options.input->resize_columns = c.resized_to;
    options.more_input.push_back(Input{"", {}, [holder](const Screen&) {
                                         holder->Release();
                                         return true;
                                       }});
    RunResult r = RunProgram(options);
    holder->Release();
    ASSERT_TRUE(r.input_sent) << "the whole text never showed\n" << r.Describe();
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.Describe();
    const int after = c.resized_to == 0 ? c.width : c.resized_to;
    const std::vector<std::string> expected = Wrapped(reference, std::min(after, 80));
    const std::vector<std::string> rows = Shown(r.screen);
    ASSERT_GE(rows.size(), expected.size()) << r.Describe();
    if (c.resized_to == 0) {
      EXPECT_EQ(Joined(expected), Joined(rows)) << r.Describe();
    } else {
      // A copy drawn anew below the old rows, at the new width.
      std::vector<std::string> last(rows.end() - static_cast<long>(expected.size()), rows.end());
      EXPECT_EQ(Joined(expected), Joined(last)) << r.Describe();
    }
  }
}

}  // namespace
}  // namespace e2e
