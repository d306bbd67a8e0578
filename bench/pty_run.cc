// pty_run.cc: runs a command as the benchmark times it, and notes what it
// cost. By default the command runs on an 80x25 pseudo-terminal of its own
// (a new session whose controlling terminal and standard streams are the
// pty), as if a user had started it in a terminal window; what the terminal
// receives goes to --capture, and cursor position reports (ESC [ 6 n) are
// answered with --cursor. With --no-tty it runs in a new session with no
// terminal, as under cron, its standard error into --capture.
//
// --usage FILE gets the command's peak resident set from wait4 (its own
// children's included), its exit code and the bytes captured. pty_run ends
// with the command's exit code, 128 + the signal that ended it, or 124 when
// --timeout ran out (the command's process group is killed then).
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/io.h"
#include "tests/support/pty_runner.h"

extern char** environ;

namespace {

constexpr std::string_view kPositionQuery = "\x1b[6n";

struct Options {
  bool no_tty = false;
  const char *capture = nullptr, *usage = nullptr;
  int cursor_row = 1, cursor_col = 1;
  std::chrono::milliseconds timeout{0};  // 0: none
};

[[noreturn]] void Fail(const char* what, const char* name) {
  std::fprintf(stderr, "pty_run: %s %s: %s\n", what, name, std::strerror(errno));
  std::exit(2);
}

// Runs the command on a pty of its own, answering its cursor queries and
// copying what it shows to the capture file.
test_support::ProcessEnd RunPty(const Options& o, char** command, long long& captured) {
  int capture = -1, master = -1, slave = -1;
  if (o.capture && (capture = open(o.capture, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) < 0) {
    Fail("cannot create", o.capture);
  }
  if (!test_support::OpenPty(25, 80, &master, &slave)) Fail("no", "pseudo-terminal");
  pid_t child = fork();
  if (child < 0) Fail("cannot", "fork");
  if (child == 0) {
    close(master);
    if (!test_support::EnterTerminalSession(slave)) _exit(126);
    execvp(command[0], command);
    std::fprintf(stderr, "pty_run: cannot run %s: %s\n", command[0], std::strerror(errno));
    _exit(127);
  }
  close(slave);
  const std::string answer =
      "\x1b[" + std::to_string(o.cursor_row) + ";" + std::to_string(o.cursor_col) + "R";
  std::string tail;  // the end of the last read, for a query split across reads
  auto on_output = [&](std::string_view bytes) {
    if (capture >= 0) (void)common::WriteAll(capture, bytes);
    captured += static_cast<long long>(bytes.size());
    tail.append(bytes);
    std::size_t answered = 0;  // the end of the last query answered
    for (std::size_t at; (at = tail.find(kPositionQuery, answered)) != std::string::npos;) {
      (void)common::WriteAll(master, answer);
      answered = at + kPositionQuery.size();
    }
    // Keep what may be the start of a query that the next read completes.
    std::size_t keep = kPositionQuery.size() - 1;
    tail.erase(0, std::max(tail.size() > keep ? tail.size() - keep : 0, answered));
  };
  test_support::ProcessEnd end = test_support::PumpTerminal(master, child, o.timeout, on_output).end;
  close(master);
  if (capture >= 0) close(capture);
  return end;
}

// Runs the command in a session without a terminal.
test_support::ProcessEnd RunNoTty(const Options& o, char** command, long long& captured) {
  test_support::Spawn spawn;
  spawn.argv = command;
  spawn.envp = environ;
  spawn.search_path = true;
  if (o.capture) spawn.stderr_path = o.capture;
  int error = 0;
  pid_t child = test_support::SpawnWithoutTerminal(spawn, &error);
  if (child < 0) {
    std::fprintf(stderr, "pty_run: cannot run %s: %s\n", command[0], std::strerror(error));
    std::exit(127);
  }
  test_support::ProcessEnd end = test_support::WaitForEnd(child, o.timeout);
  struct stat st {};
  if (o.capture && stat(o.capture, &st) == 0) captured = st.st_size;
  return end;
}

}  // namespace

int main(int argc, char** argv) {
  static const option kLong[] = {
      {"no-tty", no_argument, nullptr, 'n'},        {"capture", required_argument, nullptr, 'c'},
      {"usage", required_argument, nullptr, 'u'},   {"cursor", required_argument, nullptr, 'r'},
      {"timeout", required_argument, nullptr, 't'}, {nullptr, 0, nullptr, 0}};
  Options o;
  bool ok = true;
  for (int c; (c = getopt_long(argc, argv, "+", kLong, nullptr)) != -1;) {
    if (c == 'n') o.no_tty = true;
    else if (c == 'c') o.capture = optarg;
    else if (c == 'u') o.usage = optarg;
    else if (c == 'r') ok = ok && std::sscanf(optarg, "%d,%d", &o.cursor_row, &o.cursor_col) == 2;
    else if (c == 't') o.timeout = std::chrono::milliseconds(std::llround(std::atof(optarg) * 1000));
    else ok = false;
  }
  if (!ok || optind >= argc || optind < 2 || std::string_view(argv[optind - 1]) != "--") {
    std::fputs("usage: pty_run [--no-tty] [--capture FILE] [--usage FILE] [--cursor ROW,COL]\n"
               "               [--timeout SECONDS] -- COMMAND [ARG...]\n", stderr);
    return 2;
  }
  long long captured = 0;
  test_support::ProcessEnd end =
      o.no_tty ? RunNoTty(o, argv + optind, captured) : RunPty(o, argv + optind, captured);
  int code = end.timed_out             ? 124
             : WIFEXITED(end.status)   ? WEXITSTATUS(end.status)
             : WIFSIGNALED(end.status) ? 128 + WTERMSIG(end.status)
                                       : 125;
  std::FILE* f = o.usage ? std::fopen(o.usage, "w") : nullptr;
  if (o.usage && (!f || std::fprintf(f, "max_rss_kib %ld\nexit %d\ncaptured_bytes %lld\n",
                                     end.usage.ru_maxrss, code, captured) < 0 ||
                  std::fclose(f) != 0)) {
    Fail("cannot write", o.usage);
  }
  return code;
}
