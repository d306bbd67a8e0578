// name_swapper.h: another user who swaps two names in a directory, over and
// over, as fast as the kernel lets them: the attack on a program that looks
// at a name and then uses it.
#ifndef TESTS_SUPPORT_NAME_SWAPPER_H_
#define TESTS_SUPPORT_NAME_SWAPPER_H_

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace test_support {

// A child process, running as `uid`/`gid`, that exchanges the names `a`
// and `b` in `directory` (renameat2 with RENAME_EXCHANGE) until it is
// killed. The constructor returns once the first exchange is done, so the
// swapping is under way; running() is false when it could not start.
class NameSwapper {
 public:
  NameSwapper(const std::string& directory, const std::string& a,
              const std::string& b, uid_t uid, gid_t gid) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      int dir = ::open(directory.c_str(), O_PATH | O_DIRECTORY);
      if (dir < 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(1);
      bool told = false;
      for (;;) {
        int swapped = ::renameat2(dir, a.c_str(), dir, b.c_str(),
                                  RENAME_EXCHANGE);
        if (swapped != 0 && !told) ::_exit(2);
        if (!told) {
          (void)!::write(ready[1], "x", 1);
          told = true;
        }
      }
    }
    ::close(ready[1]);
    char byte = 0;
    // Blocks until the first exchange is done, or the child has ended.
    running_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  ~NameSwapper() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  NameSwapper(const NameSwapper&) = delete;
  NameSwapper& operator=(const NameSwapper&) = delete;

  bool running() const { return running_; }

 private:
  pid_t pid_ = -1;
  bool running_ = false;
};

}  // namespace test_support

#endif  // TESTS_SUPPORT_NAME_SWAPPER_H_
