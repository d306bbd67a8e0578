// pty_runner.cc: the pseudo-terminal, the spawn without one, and the waits.
#include "tests/support/pty_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <cerrno>

// Starts child processes, either on a pseudo-terminal or with files as their standard streams, and
// waits for them under a time limit. Both waiting loops share the helpers at the top: a process
// descriptor wakes poll() when the child ends, a non-blocking wait4 collects its status and usage,
// and a kill ends it at the deadline. A child must be reaped once only, by the loop that watches
// it. The group kill relies on the child leading its own session, which both ways of spawning
// without a terminal arrange.
extern char** environ;

namespace test_support {
namespace {

using Clock = std::chrono::steady_clock;

// What the terminal is still read for once the program has ended.
constexpr auto kDrainLimit = std::chrono::seconds(2);
constexpr int kTurnMilliseconds = 10;

// A descriptor that polls readable once `pid` has ended, so that a wait
// wakes at that moment and not at the next tick; -1 where the system has
// none.
int OpenProcessFd(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Milliseconds left before `deadline`, for poll(); -1 for no deadline.
int LeftUntil(Clock::time_point deadline, bool has_deadline, int at_most) {
  // A negative `at_most` means no cap. With 3 ms left and a cap of 10 the result is 3; with 50 ms
  // left it is 10, or 50 if the cap is -1.
  if (!has_deadline) return at_most;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                  deadline - Clock::now())
                  .count();
  // A deadline already past must give 0, since poll() takes a negative timeout as waiting forever.
  left = std::max<decltype(left)>(left, 0);
  return at_most < 0
             ? static_cast<int>(left)
             : static_cast<int>(std::min<decltype(left)>(left, at_most));
}

// The negative pid reaches the child's whole process group, helpers included; the second kill
// covers a child that does not lead a group of its own. The blocking wait then leaves no zombie
// behind.
void KillAndReap(pid_t pid, ProcessEnd& end) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  while (::wait4(pid, &end.status, 0, &end.usage) < 0 && errno == EINTR) {
  }
  end.timed_out = true;
}

// True once `pid` has ended, with its end recorded.
bool Reaped(pid_t pid, ProcessEnd& end) {
  pid_t r;
  do {
    r = ::wait4(pid, &end.status, WNOHANG, &end.usage);
  } while (r < 0 && errno == EINTR);
  return r == pid || r < 0;  // ECHILD: nothing left to wait for
}

}  // namespace

bool OpenPty(int rows, int columns, int* master, int* slave) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  if (::openpty(master, slave, nullptr, nullptr, &size) != 0) return false;
  ::fcntl(*master, F_SETFD, FD_CLOEXEC);
  return true;
}

// login_tty starts a new session, makes `slave` its controlling terminal and puts it on
// descriptors 0 to 2, so this belongs in the child, before exec.
bool EnterTerminalSession(int slave) { return ::login_tty(slave) == 0; }

namespace {

// The fork of SpawnWithoutTerminal, for a child that runs a setup first.
pid_t ForkWithoutTerminal(const Spawn& spawn, int* error) {
  // This pipe tells the parent whether exec worked. Being close-on-exec, it closes on success and
  // the parent reads 0 bytes; on failure the child writes its errno into it first.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    *error = errno;
    return -1;
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    ::setsid();
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    constexpr int kCreate = O_WRONLY | O_CREAT | O_TRUNC;
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(spawn.stdout_path.c_str(), kCreate, 0644);
    int err = ::open(spawn.stderr_path.c_str(), kCreate, 0644);
    // The output files are opened before the chdir, so relative paths for them start from the
    // caller's directory, as in the posix_spawn variant.
    bool ready = in >= 0 && out >= 0 && err >= 0 && ::dup2(in, 0) >= 0 &&
                 ::dup2(out, 1) >= 0 && ::dup2(err, 2) >= 0 &&
                 (spawn.cwd.empty() || ::chdir(spawn.cwd.c_str()) == 0);
    if (ready) {
      // execv and execvp take no environment argument and pass on `environ`, so it is replaced
      // here, in the child's copy only.
      if (spawn.envp != nullptr) environ = const_cast<char**>(spawn.envp);
      spawn.setup();
      (spawn.search_path ? ::execvp : ::execv)(spawn.argv[0], spawn.argv);
    }
    int failed = errno;
    (void)!::write(report[1], &failed, sizeof failed);
    ::_exit(127);
  }
  ::close(report[1]);
  if (pid < 0) {
    *error = errno;
    ::close(report[0]);
    return -1;
  }
  int failed = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &failed, sizeof failed);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  *error = n == static_cast<ssize_t>(sizeof failed) ? failed : 0;
  // A child that reported an error is reaped here, because the caller gets no pid to wait for.
  if (*error == 0) return pid;
  ::waitpid(pid, nullptr, 0);
  return -1;
}

}  // namespace

pid_t SpawnWithoutTerminal(const Spawn& spawn, int* error) {
  // posix_spawn cannot run caller code in the child, so a setup function needs the fork.
  if (spawn.setup) return ForkWithoutTerminal(spawn, error);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  constexpr int kCreate = O_WRONLY | O_CREAT | O_TRUNC;
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 1, spawn.stdout_path.c_str(),
                                     kCreate, 0644);
  ::posix_spawn_file_actions_addopen(&actions, 2, spawn.stderr_path.c_str(),
                                     kCreate, 0644);
  if (!spawn.cwd.empty())
    ::posix_spawn_file_actions_addchdir_np(&actions, spawn.cwd.c_str());
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  // The program starts as from a shell: Ctrl-C and a closed pipe end it,
  // whatever the caller ignores or blocks.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGPIPE);
  sigset_t none;
  sigemptyset(&none);
  ::posix_spawnattr_setsigdefault(&attributes, &defaults);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID |
                                              POSIX_SPAWN_SETSIGDEF |
                                              POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  auto start = spawn.search_path ? ::posix_spawnp : ::posix_spawn;
  *error =
      start(&pid, spawn.argv[0], &actions, &attributes, spawn.argv, spawn.envp);
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
  return *error == 0 ? pid : -1;
}

ProcessEnd WaitForEnd(pid_t pid, std::chrono::milliseconds timeout) {
  ProcessEnd end;
  const bool has_deadline = timeout.count() > 0;
  const Clock::time_point deadline = Clock::now() + timeout;
  int ended = OpenProcessFd(pid);
  // Looking before the deadline check means a child that has already ended keeps its real status,
  // even if the time is up.
  while (!Reaped(pid, end)) {
    if (has_deadline && Clock::now() >= deadline) {
      KillAndReap(pid, end);
      break;
    }
    pollfd ready{ended, POLLIN, 0};
    // Without a process descriptor, a short sleep between looks.
    int wait = LeftUntil(deadline, has_deadline, ended >= 0 ? -1 : 5);
    ::poll(ended >= 0 ? &ready : nullptr, ended >= 0 ? 1 : 0, wait);
  }
  if (ended >= 0) ::close(ended);
  return end;
}

TerminalRun PumpTerminal(int master, pid_t pid,
                         std::chrono::milliseconds timeout,
                         const std::function<void(std::string_view)>& on_output,
                         const std::function<void()>& on_turn) {
  TerminalRun run;
  const bool has_deadline = timeout.count() > 0;
  const Clock::time_point deadline = Clock::now() + timeout;
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  int ended_fd = OpenProcessFd(pid);
  bool ended = false;
  Clock::time_point ended_at{};
  char buffer[65536];
  while (true) {
    if (!ended && has_deadline && Clock::now() >= deadline) {
      KillAndReap(pid, run.end);
      break;
    }
    // Runs at least about every 10 ms even when the terminal is silent, because the poll below is
    // capped at kTurnMilliseconds.
    if (on_turn) on_turn();
    pollfd fds[2];
    int count = 0;
    if (!run.closed) fds[count++] = pollfd{master, POLLIN, 0};
    if (!ended && ended_fd >= 0) fds[count++] = pollfd{ended_fd, POLLIN, 0};
    ::poll(count > 0 ? fds : nullptr, static_cast<nfds_t>(count),
           LeftUntil(deadline, has_deadline && !ended, kTurnMilliseconds));
    if (!run.closed) {
      ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n > 0) {
        on_output(std::string_view(buffer, static_cast<std::size_t>(n)));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        run.closed = true;  // EIO: every holder of the terminal is gone
      }
    }
    if (!ended && Reaped(pid, run.end)) {
      ended = true;
      ended_at = Clock::now();
    }
    // The child's end alone does not stop the loop: output may still be buffered, and a background
    // process may hold the terminal open, hence the drain limit.
    if (ended && (run.closed || Clock::now() - ended_at > kDrainLimit)) break;
  }
  if (ended_fd >= 0) ::close(ended_fd);
  return run;
}

}  // namespace test_support
