// pty_run.cc: runs a command as the benchmark times it, and reports what
// the command cost.
//
// By default the command runs on a pseudo-terminal of its own, as if a user
// had started it in an 80-column terminal window, and every byte the
// terminal receives can be kept. The command gets a new session whose
// controlling terminal is the pty, and the pty as standard input, output and
// error. Like a terminal, pty_run answers cursor position reports
// (ESC [ 6 n). With --no-tty the command gets a new session without a
// terminal, as under cron: standard input and output are /dev/null, and
// standard error goes to the --capture file (or /dev/null).
//
// --usage FILE writes what wait4 gives for the command (its peak resident
// set, its own children's included), its exit code and the bytes captured.
// pty_run ends with the command's exit code, 128 + the signal that ended
// it, or 124 when --timeout ran out (the command's process group is killed).
// Starting, pumping and waiting are the shared runner's (pty_runner.h),
// which the end-to-end tests run the programs with too.
#include <fcntl.h>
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

constexpr char kUsage[] =
    "usage: pty_run [--no-tty] [--capture FILE] [--usage FILE] [--rows N] "
    "[--cols N]\n"
    "               [--cursor ROW,COL] [--timeout SECONDS] -- COMMAND "
    "[ARG...]\n";

constexpr std::string_view kPositionQuery = "\x1b[6n";

struct Options {
  bool no_tty = false;
  const char* capture = nullptr;
  const char* usage = nullptr;
  int rows = 25, cols = 80;
  int cursor_row = 1, cursor_col = 1;
  double timeout = 0;  // 0: none
  char** command = nullptr;
};

bool Parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--") {
      if (i + 1 >= argc) return false;
      o.command = argv + i + 1;
      return true;
    }
    if (arg == "--no-tty") {
      o.no_tty = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    const char* value = argv[++i];
    if (arg == "--capture") {
      o.capture = value;
    } else if (arg == "--usage") {
      o.usage = value;
    } else if (arg == "--rows") {
      o.rows = std::atoi(value);
    } else if (arg == "--cols") {
      o.cols = std::atoi(value);
    } else if (arg == "--cursor") {
      if (std::sscanf(value, "%d,%d", &o.cursor_row, &o.cursor_col) != 2) return false;
    } else if (arg == "--timeout") {
      o.timeout = std::atof(value);
    } else {
      return false;
    }
  }
  return false;
}

// How a run ended.
struct Outcome {
  test_support::ProcessEnd end;
  long long captured = 0;  // bytes written to the capture file
};

[[noreturn]] void Exec(char** command) {
  execvp(command[0], command);
  std::fprintf(stderr, "pty_run: cannot run %s: %s\n", command[0], std::strerror(errno));
  _exit(127);
}

void WriteAll(int fd, std::string_view bytes) {
  (void)common::WriteAll(fd, bytes);
}

std::chrono::milliseconds Timeout(double seconds) {
  if (seconds <= 0) return std::chrono::milliseconds(0);
  return std::chrono::milliseconds(
      std::max<long long>(1, std::llround(seconds * 1000)));
}

Outcome RunNoTty(const Options& o) {
  Outcome out;
  test_support::Spawn spawn;
  spawn.argv = o.command;
  spawn.envp = environ;
  spawn.search_path = true;
  if (o.capture) spawn.stderr_path = o.capture;
  int error = 0;
  pid_t child = test_support::SpawnWithoutTerminal(spawn, &error);
  if (child < 0) {
    // Where the command's own standard error would have had it.
    if (std::FILE* f = o.capture ? std::fopen(o.capture, "a") : nullptr) {
      std::fprintf(f, "pty_run: cannot run %s: %s\n", o.command[0],
                   std::strerror(error));
      std::fclose(f);
    }
    std::exit(127);
  }
  out.end = test_support::WaitForEnd(child, Timeout(o.timeout));
  struct stat st {};
  if (o.capture && stat(o.capture, &st) == 0) out.captured = st.st_size;
  return out;
}

Outcome RunPty(const Options& o, int capture) {
  Outcome out;
  int master = -1, slave = -1;
  if (!test_support::OpenPty(o.rows, o.cols, &master, &slave)) {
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
    Exec(o.command);
  }
  close(slave);

  const std::string answer = "\x1b[" + std::to_string(o.cursor_row) + ";" +
                             std::to_string(o.cursor_col) + "R";
  std::string tail;  // the end of the last read, for a query split across reads
  auto on_output = [&](std::string_view bytes) {
    if (capture >= 0) WriteAll(capture, bytes);
    out.captured += static_cast<long long>(bytes.size());
    tail.append(bytes);
    size_t answered = 0;  // the end of the last query answered
    for (size_t at = tail.find(kPositionQuery); at != std::string::npos;
         at = tail.find(kPositionQuery, answered)) {
      WriteAll(master, answer);
      answered = at + kPositionQuery.size();
    }
    // Keep what may be the start of a query that the next read completes.
    size_t keep = kPositionQuery.size() - 1;
    size_t from = tail.size() > keep ? tail.size() - keep : 0;
    tail.erase(0, from > answered ? from : answered);
  };
  out.end =
      test_support::PumpTerminal(master, child, Timeout(o.timeout), on_output)
          .end;
  close(master);
  return out;
}

int ExitCode(const Outcome& out) {
  if (out.end.timed_out) return 124;
  if (WIFEXITED(out.end.status)) return WEXITSTATUS(out.end.status);
  if (WIFSIGNALED(out.end.status)) return 128 + WTERMSIG(out.end.status);
  return 125;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!Parse(argc, argv, o)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  int capture = -1;
  if (o.capture) {
    capture = open(o.capture, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (capture < 0) {
      std::fprintf(stderr, "pty_run: cannot create %s: %s\n", o.capture, std::strerror(errno));
      return 2;
    }
  }
  if (o.no_tty && capture >= 0) close(capture);  // the spawn opens it anew
  Outcome out = o.no_tty ? RunNoTty(o) : RunPty(o, capture);
  if (!o.no_tty && capture >= 0) close(capture);
  int code = ExitCode(out);
  if (o.usage) {
    std::FILE* f = std::fopen(o.usage, "w");
    if (!f ||
        std::fprintf(f, "max_rss_kib %ld\nexit %d\ncaptured_bytes %lld\n",
                     out.end.usage.ru_maxrss, code, out.captured) < 0 ||
        std::fclose(f) != 0) {
      std::fprintf(stderr, "pty_run: cannot write %s\n", o.usage);
      return 2;
    }
  }
  return code;
}
