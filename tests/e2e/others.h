// others.h: what someone else does beside a run: holds the collection's
// lock, or plants files as another user.
#ifndef TESTS_E2E_OTHERS_H_
#define TESTS_E2E_OTHERS_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/e2e/scanner_e2e.h"
#include "tests/e2e/spawn.h"

namespace e2e {

// Holds the collection's lock in `dir` in a process of its own (flock(1)),
// as any user who can read the file can, until Release; what it writes goes
// to `logs`, or nowhere when that is empty. (Not a lock of this process:
// a pty harness's shell is a fork of it, and would keep one.)
class FlockHolder {
 public:
  FlockHolder(const std::string& dir, const std::string& logs) {
    spawned_ = Spawn({"/usr/bin/flock", kCollectionName, "/bin/sleep", "600"}, dir,
                     logs.empty() ? "/dev/null" : logs + "/holder.out",
                     logs.empty() ? "/dev/null" : logs + "/holder.err");
    pid_ = spawned_.pid;
    // Held once a lock of our own cannot be had.
    std::string path = dir + "/" + kCollectionName;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
      if (fd >= 0) ::close(fd);
      if (!free) {
        held_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~FlockHolder() { Release(); }
  FlockHolder(const FlockHolder&) = delete;
  FlockHolder& operator=(const FlockHolder&) = delete;
  bool held() const { return held_; }
  pid_t pid() const { return pid_; }
  void Release() {
    if (spawned_.pid <= 0) return;
    ::kill(-spawned_.pid, SIGKILL);  // flock and its sleep, a session of their own
    WaitFor(spawned_, std::chrono::seconds(10));
    spawned_.pid = -1;
  }

 private:
  Spawned spawned_;
  pid_t pid_ = -1;  // stays once released
  bool held_ = false;
};

// For a fixture's SetUp: the ids of the user nobody, whom files are planted
// as, or the test skipped (IsSkipped()) where the tests do not run as root
// or there is no such user.
inline void NeedNobody(uid_t* uid, gid_t* gid) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to plant files as another user";
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  *uid = nobody->pw_uid;
  *gid = nobody->pw_gid;
}

}  // namespace e2e

#endif  // TESTS_E2E_OTHERS_H_
