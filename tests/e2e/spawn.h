// spawn.h: starting a program in the background with no terminal, for tests
// that need several processes at once (through the one runner the harness
// has), and watching what it holds open.
#ifndef TESTS_E2E_SPAWN_H_
#define TESTS_E2E_SPAWN_H_

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/pty_runner.h"

extern char** environ;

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
  std::vector<std::string> args = argv;
  std::vector<char*> arg_pointers;
  for (std::string& a : args) arg_pointers.push_back(a.data());
  arg_pointers.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    if (!entry.starts_with("LANG=") && !entry.starts_with("LC_ALL="))
      env.push_back(entry);
  }
  env.push_back("LANG=C.UTF-8");
  std::vector<char*> env_pointers;
  for (std::string& e : env) env_pointers.push_back(e.data());
  env_pointers.push_back(nullptr);
  test_support::Spawn spawn;
  spawn.argv = arg_pointers.data();
  spawn.envp = env_pointers.data();
  spawn.cwd = cwd;
  spawn.stdout_path = stdout_path;
  spawn.stderr_path = stderr_path;
  spawn.setup = setup;
  int error = 0;
  return Spawned{test_support::SpawnWithoutTerminal(spawn, &error)};
}

// Waits for the child; its wait status, or -1 when it had to be killed
// after `limit`.
inline int WaitFor(const Spawned& child, std::chrono::milliseconds limit) {
  if (child.pid <= 0) return -1;
  test_support::ProcessEnd end = test_support::WaitForEnd(child.pid, limit);
  return end.timed_out ? -1 : end.status;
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

// Waits, up to `limit` (a safety net: the caller fails the test on false),
// until `done` says so, looking again every millisecond.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Waits, up to `limit` (a safety net, as above), until `path` names
// something: a file a held program makes to say where it is.
inline bool WaitForFile(const std::string& path, std::chrono::milliseconds limit) {
  return WaitUntil(
      [&path] {
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0;
      },
      limit);
}

}  // namespace e2e

#endif  // TESTS_E2E_SPAWN_H_
