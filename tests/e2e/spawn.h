// spawn.h: starting a program in the background with no terminal, for tests
// that need several processes at once, and watching what it holds open.
#ifndef TESTS_E2E_SPAWN_H_
#define TESTS_E2E_SPAWN_H_

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

struct Spawned {
  pid_t pid = -1;
};

// Starts argv[0] in `cwd` in a session of its own (no controlling terminal),
// standard input from /dev/null, standard output and error into the files
// given, LANG=C.UTF-8. `setup` runs in the child just before exec.
inline Spawned Spawn(const std::vector<std::string>& argv,
                     const std::string& cwd, const std::string& stdout_path,
                     const std::string& stderr_path,
                     const std::function<void()>& setup = {}) {
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  Spawned child;
  child.pid = ::fork();
  if (child.pid == 0) {
    ::setsid();
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGPIPE, SIG_DFL);
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 ||
        ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 || ::chdir(cwd.c_str()) != 0) {
      ::_exit(126);
    }
    ::setenv("LANG", "C.UTF-8", 1);
    ::unsetenv("LC_ALL");
    if (setup) setup();
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  return child;
}

// Waits for the child; its wait status, or -1 when it had to be killed
// after `limit`.
inline int WaitFor(const Spawned& child, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(child.pid, &status, WNOHANG);
    if (done == child.pid) return status;
    if (done < 0) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child.pid, SIGKILL);
      ::waitpid(child.pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

inline int ExitCodeOf(int status) {
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// True when the process has a descriptor open on the file at `path`.
inline bool HoldsOpen(pid_t pid, const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return false;
  std::string wanted = real;
  std::free(real);
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* fds = ::opendir(dir.c_str());
  if (fds == nullptr) return false;
  bool found = false;
  while (dirent* entry = ::readdir(fds)) {
    char target[PATH_MAX];
    std::string link = dir + "/" + entry->d_name;
    ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == wanted)
      found = true;
  }
  ::closedir(fds);
  return found;
}

// The name the process runs under (its program file's name, cut to 15).
inline std::string CommandOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// How many processes running `program` hold the file at `path` open. A
// child between fork and exec, still holding what its parent held, does
// not count.
inline int HoldersOf(const std::string& path, const std::string& program) {
  DIR* processes = ::opendir("/proc");
  if (processes == nullptr) return 0;
  int holders = 0;
  while (dirent* entry = ::readdir(processes)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0 || pid == ::getpid()) continue;
    if (CommandOf(static_cast<pid_t>(pid)) != program.substr(0, 15)) continue;
    if (HoldsOpen(static_cast<pid_t>(pid), path)) ++holders;
  }
  ::closedir(processes);
  return holders;
}

// Waits, up to `limit`, until the process runs `program` and holds the
// file open.
inline bool WaitUntilHoldsOpen(pid_t pid, const std::string& program,
                               const std::string& path,
                               std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (CommandOf(pid) == program.substr(0, 15) && HoldsOpen(pid, path))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

}  // namespace e2e

#endif  // TESTS_E2E_SPAWN_H_
