// pty_run.cc: runs a command as the benchmark times it, and reports what
// the command cost.
//
// By default the command runs on an 80x25 pseudo-terminal of its own, as if
// a user had started it in a terminal window (a new session whose
// controlling terminal and standard input, output and error are the pty),
// and the bytes the terminal receives go to the --capture file. Like a
// terminal, pty_run answers cursor position reports (ESC [ 6 n) with
// --cursor. With --no-tty the command gets a new session without a
// terminal, as under cron: standard input and output are /dev/null, and
// standard error goes to the --capture file (or /dev/null).
//
// --usage FILE writes what wait4 gives for the command (its peak resident
// set, its own children's included), its exit code and the bytes captured.
// pty_run ends with the command's exit code, 128 + the signal that ended
// it, or 124 when --timeout ran out (the command's process group is killed).
// Starting, pumping and waiting are the shared runner's, which the
// end-to-end tests run the programs with too.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

constexpr char kUsage[] =
    "usage: pty_run [--no-tty] [--capture FILE] [--usage FILE] [--cursor ROW,COL]\n"
    "               [--timeout SECONDS] -- COMMAND [ARG...]\n";
constexpr std::string_view kPositionQuery = "\x1b[6n";

struct Options {
  bool no_tty = false;
  const char* capture = nullptr;
  const char* usage = nullptr;
  int cursor_row = 1, cursor_col = 1;
  std::chrono::milliseconds timeout{0};  // 0: none
  char** command = nullptr;
};

bool Parse(int argc, char** argv, Options& o) {
  static const option kLong[] = {
      {"no-tty", no_argument, nullptr, 'n'},        {"capture", required_argument, nullptr, 'c'},
      {"usage", required_argument, nullptr, 'u'},   {"cursor", required_argument, nullptr, 'r'},
      {"timeout", required_argument, nullptr, 't'}, {nullptr, 0, nullptr, 0}};
  for (int c; (c = getopt_long(argc, argv, "+", kLong, nullptr)) != -1;) {
    switch (c) {
      case 'n':
        o.no_tty = true;
        break;
      case 'c':
        o.capture = optarg;
        break;
      case 'u':
        o.usage = optarg;
        break;
      case 'r':
        if (std::sscanf(optarg, "%d,%d", &o.cursor_row, &o.cursor_col) != 2) return false;
        break;
      case 't':
        o.timeout = std::chrono::milliseconds(std::llround(std::atof(optarg) * 1000));
        break;
      default:
        return false;
    }
  }
  o.command = argv + optind;
  return optind < argc && optind > 1 && std::string_view(argv[optind - 1]) == "--";
}

// Runs the command in a session without a terminal; returns its end and
// the bytes it left in the capture file.
test_support::ProcessEnd RunNoTty(const Options& o, long long& captured) {
  test_support::Spawn spawn;
  spawn.argv = o.command;
  spawn.envp = environ;
  spawn.search_path = true;
  if (o.capture) spawn.stderr_path = o.capture;
  int error = 0;
  pid_t child = test_support::SpawnWithoutTerminal(spawn, &error);
  if (child < 0) {
    std::fprintf(stderr, "pty_run: cannot run %s: %s\n", o.command[0], std::strerror(error));
    std::exit(127);
  }
  test_support::ProcessEnd end = test_support::WaitForEnd(child, o.timeout);
  struct stat st {};
  if (o.capture && stat(o.capture, &st) == 0) captured = st.st_size;
  return end;
}

// Runs the command on a pty of its own, answering its cursor queries and
// copying what it shows to `capture` (none when negative).
test_support::ProcessEnd RunPty(const Options& o, int capture, long long& captured) {
  int master = -1, slave = -1;
  if (!test_support::OpenPty(25, 80, &master, &slave)) {
    std::fprintf(stderr, "pty_run: no pseudo-terminal: %s\n", std::strerror(errno));
    std::exit(2);
  }
  pid_t child = fork();
  if (child < 0) {
    std::fprintf(stderr, "pty_run: fork: %s\n", std::strerror(errno));
    std::exit(2);
  }
  if (child == 0) {
    close(master);
    if (!test_support::EnterTerminalSession(slave)) _exit(126);
    execvp(o.command[0], o.command);
    std::fprintf(stderr, "pty_run: cannot run %s: %s\n", o.command[0], std::strerror(errno));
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
    size_t answered = 0;  // the end of the last query answered
    for (size_t at = tail.find(kPositionQuery); at != std::string::npos;
         at = tail.find(kPositionQuery, answered)) {
      (void)common::WriteAll(master, answer);
      answered = at + kPositionQuery.size();
    }
    // Keep what may be the start of a query that the next read completes.
    size_t keep = kPositionQuery.size() - 1;
    size_t from = tail.size() > keep ? tail.size() - keep : 0;
    tail.erase(0, from > answered ? from : answered);
  };
  test_support::ProcessEnd end =
      test_support::PumpTerminal(master, child, o.timeout, on_output).end;
  close(master);
  return end;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!Parse(argc, argv, o)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  long long captured = 0;
  test_support::ProcessEnd end;
  if (o.no_tty) {
    end = RunNoTty(o, captured);
  } else {
    int capture = -1;
    if (o.capture &&
        (capture = open(o.capture, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) < 0) {
      std::fprintf(stderr, "pty_run: cannot create %s: %s\n", o.capture, std::strerror(errno));
      return 2;
    }
    end = RunPty(o, capture, captured);
    if (capture >= 0) close(capture);
  }
  int code = end.timed_out             ? 124
             : WIFEXITED(end.status)   ? WEXITSTATUS(end.status)
             : WIFSIGNALED(end.status) ? 128 + WTERMSIG(end.status)
                                       : 125;
  if (o.usage) {
    std::FILE* f = std::fopen(o.usage, "w");
    if (!f ||
        std::fprintf(f, "max_rss_kib %ld\nexit %d\ncaptured_bytes %lld\n", end.usage.ru_maxrss,
                     code, captured) < 0 ||
        std::fclose(f) != 0) {
      std::fprintf(stderr, "pty_run: cannot write %s\n", o.usage);
      return 2;
    }
  }
  return code;
}
