// pty_runner.h: running a program on a pseudo-terminal of its own, or with
// no terminal at all, and waiting for its end with a deadline. Shared by the
// end-to-end test harness and the benchmark's runner.
#ifndef TESTS_SUPPORT_PTY_RUNNER_H_
#define TESTS_SUPPORT_PTY_RUNNER_H_

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace test_support {

// How a program ended, as wait4 gives it.
struct ProcessEnd {
  int status = 0;
  rusage usage{};          // its own and its waited-for children's
  bool timed_out = false;  // its process group was killed at the deadline
};

// A pseudo-terminal of `rows` x `columns`; the master is close-on-exec.
// Returns false with errno set when there is none to be had.
bool OpenPty(int rows, int columns, int* master, int* slave);

// For a child after fork: a session of its own whose controlling terminal
// and standard input, output and error are `slave`, as a terminal window
// gives a shell. False when the terminal cannot be taken.
bool EnterTerminalSession(int slave);

struct Spawn {
  char* const* argv = nullptr;  // argv[0] names the program
  char* const* envp = nullptr;
  bool search_path = false;               // look argv[0] up on PATH
  std::string cwd;                        // empty: the caller's
  std::string stdout_path = "/dev/null";  // created or emptied
  std::string stderr_path = "/dev/null";
  // Runs in the child just before the exec, with `envp` as its
  // environment (set one with setenv there). The program is forked then,
  // not spawned.
  std::function<void()> setup;
};

// Starts a program in a session of its own with no terminal, as under cron:
// standard input from /dev/null, output and error into the files named.
// Returns its pid, or -1 with the error in *error.
pid_t SpawnWithoutTerminal(const Spawn& spawn, int* error);

// Waits for `pid` to end. Past `timeout` (none when zero) the process group
// it leads is killed.
ProcessEnd WaitForEnd(pid_t pid, std::chrono::milliseconds timeout);

struct TerminalRun {
  ProcessEnd end;
  bool closed = false;  // every holder of the terminal had let it go
};

// While `pid` runs on the terminal whose master is `master`, hands what it
// writes there to `on_output` as it comes, and calls `on_turn` after each
// read and at least every 10 ms (for what the caller sends in). Once the
// program has ended, reads on until every holder of the terminal has let
// it go, at most two seconds more (a program it started may hold it
// forever). Past `timeout` (none when zero) the process group it leads is
// killed.
TerminalRun PumpTerminal(int master, pid_t pid,
                         std::chrono::milliseconds timeout,
                         const std::function<void(std::string_view)>& on_output,
                         const std::function<void()>& on_turn = {});

}  // namespace test_support

#endif  // TESTS_SUPPORT_PTY_RUNNER_H_
