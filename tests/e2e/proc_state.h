// proc_state.h: what /proc says of the programs a test started: which of
// them runs in the test's own directory, and what each waits for in the
// kernel, so that a test acts once a program has come where it must be.
// Only processes whose working directory is the test's count: runs of
// other tests at the same time never answer for it.
#ifndef TESTS_E2E_PROC_STATE_H_
#define TESTS_E2E_PROC_STATE_H_

#include <fcntl.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_files.h"

namespace e2e {

// The third field of /proc/PID/stat: R, S, D, T, Z...; 0 when gone.
inline char ProcessState(pid_t pid) {
  const std::string stat =
      test_support::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// The process has stopped, or has `signal` pending (blocked where it is
// now, it acts on it later).
inline bool StoppedOrPending(pid_t pid, int signal) {
  const char state = ProcessState(pid);
  if (state == 'T' || state == 't') return true;
  const std::string status =
      test_support::ReadFile("/proc/" + std::to_string(pid) + "/status");
  for (const char* field : {"\nSigPnd:\t", "\nShdPnd:\t"}) {
    const std::size_t at = status.find(field);
    if (at == std::string::npos) continue;
    const unsigned long long mask =
        std::strtoull(status.c_str() + at + std::strlen(field), nullptr, 16);
    if (mask & (1ULL << (signal - 1))) return true;
  }
  return false;
}

// Where in the kernel the process waits ("wait_for_partner", "pipe_read",
// "do_sys_poll", "hrtimer_nanosleep"...).
inline std::string WchanOf(pid_t pid) {
  return test_support::ReadFile("/proc/" + std::to_string(pid) + "/wchan");
}

// The live (not yet ended) processes running `comm` whose working
// directory is `directory`; with `argument`, only those with it among
// their arguments.
inline std::vector<pid_t> ProcessesIn(const std::string& directory,
                                      const std::string& comm,
                                      const std::string& argument = "") {
  std::vector<pid_t> found;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string command = test_support::ReadFile(entry.path().string() + "/comm");
    if (!command.empty() && command.back() == '\n') command.pop_back();
    if (command != comm.substr(0, 15)) continue;
    if (!std::filesystem::equivalent(entry.path() / "cwd", directory, ignored))
      continue;
    const pid_t pid = static_cast<pid_t>(std::atol(name.c_str()));
    const char state = ProcessState(pid);
    if (state == 0 || state == 'Z' || state == 'X') continue;
    if (!argument.empty()) {
      const std::string cmdline =
          test_support::ReadFile(entry.path().string() + "/cmdline");
      if (cmdline.find(std::string(1, '\0') + argument + std::string(1, '\0')) ==
          std::string::npos)
        continue;
    }
    found.push_back(pid);
  }
  return found;
}

inline bool RunningIn(const std::string& directory, const std::string& comm) {
  return !ProcessesIn(directory, comm).empty();
}

// True when a process running `comm` in `directory` (with `argument`)
// waits in the kernel somewhere whose name holds one of `places`.
inline bool WaitsIn(const std::string& directory, const std::string& comm,
                    const std::string& argument,
                    const std::vector<std::string>& places) {
  for (pid_t pid : ProcessesIn(directory, comm, argument)) {
    const std::string wchan = WchanOf(pid);
    for (const std::string& place : places)
      if (wchan.find(place) != std::string::npos) return true;
  }
  return false;
}

// A scanner run on `name` in `directory` waits for a FIFO's writer, or
// polls it for its first bytes.
inline bool ScannerWaitsToOpenAFifo(const std::string& directory,
                                    const std::string& name) {
  return WaitsIn(directory, "MOVRISKA.EXE", name, {"wait_for_partner", "poll"});
}

// A scanner in `directory` sleeps between two tries for the collection's
// lock.
inline bool ScannerWaitsForTheLock(const std::string& directory) {
  return WaitsIn(directory, "MOVRISKA.EXE", "", {"nanosleep"});
}

// The terminal on the standard error of a process running `comm` in
// `directory` takes keys one by one (ICANON off): a pager there has set
// its modes.
inline bool TerminalTakesKeysOneByOne(const std::string& directory,
                                      const std::string& comm) {
  for (pid_t pid : ProcessesIn(directory, comm)) {
    const std::string fd = "/proc/" + std::to_string(pid) + "/fd/2";
    const int terminal = ::open(fd.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (terminal < 0) continue;
    termios modes{};
    const bool raw = ::tcgetattr(terminal, &modes) == 0 && (modes.c_lflag & ICANON) == 0;
    ::close(terminal);
    if (raw) return true;
  }
  return false;
}

}  // namespace e2e

#endif  // TESTS_E2E_PROC_STATE_H_
