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
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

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
  int status = 0;  // from wait4
  rusage usage{};
  bool timed_out = false;
  long long captured = 0;  // bytes written to the capture file
};

[[noreturn]] void Exec(char** command) {
  execvp(command[0], command);
  std::fprintf(stderr, "pty_run: cannot run %s: %s\n", command[0], std::strerror(errno));
  _exit(127);
}

[[noreturn]] void RunOnTerminal(int slave, char** command) {
  setsid();
  if (ioctl(slave, TIOCSCTTY, 0) < 0) _exit(126);
  for (int fd = 0; fd < 3; ++fd) dup2(slave, fd);
  if (slave > 2) close(slave);
  Exec(command);
}

[[noreturn]] void RunWithoutTerminal(int capture, char** command) {
  setsid();
  int null = open("/dev/null", O_RDWR);
  if (null < 0) _exit(126);
  dup2(null, 0);
  dup2(null, 1);
  dup2(capture >= 0 ? capture : null, 2);
  if (null > 2) close(null);
  Exec(command);
}

void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

volatile sig_atomic_t alarm_rang = 0;
void OnAlarm(int) { alarm_rang = 1; }

// Waits for the child, killing its process group once the alarm rings.
void Reap(pid_t child, Outcome& out) {
  while (wait4(child, &out.status, 0, &out.usage) < 0) {
    if (errno != EINTR) {
      std::fprintf(stderr, "pty_run: wait4: %s\n", std::strerror(errno));
      std::exit(2);
    }
    if (alarm_rang && !out.timed_out) {
      out.timed_out = true;
      kill(-child, SIGKILL);
    }
  }
}

// Sets the alarm that ends a run that takes longer than `seconds`. It rings
// again every 200 ms, so a wait entered just after it rang is cut too.
void ArmTimeout(double seconds) {
  if (seconds <= 0) return;
  struct sigaction action {};
  action.sa_handler = OnAlarm;  // no SA_RESTART: the wait is interrupted
  sigaction(SIGALRM, &action, nullptr);
  itimerval timer{};
  timer.it_value.tv_sec = static_cast<time_t>(seconds);
  timer.it_value.tv_usec =
      static_cast<suseconds_t>((seconds - static_cast<double>(timer.it_value.tv_sec)) * 1e6);
  if (timer.it_value.tv_sec == 0 && timer.it_value.tv_usec == 0) timer.it_value.tv_usec = 1;
  timer.it_interval.tv_usec = 200000;
  setitimer(ITIMER_REAL, &timer, nullptr);
}

Outcome RunNoTty(const Options& o, int capture) {
  Outcome out;
  pid_t child = fork();
  if (child < 0) {
    std::fprintf(stderr, "pty_run: fork: %s\n", std::strerror(errno));
    std::exit(2);
  }
  if (child == 0) RunWithoutTerminal(capture, o.command);
  ArmTimeout(o.timeout);
  Reap(child, out);
  if (capture >= 0) {
    struct stat st {};
    if (fstat(capture, &st) == 0) out.captured = st.st_size;
  }
  return out;
}

Outcome RunPty(const Options& o, int capture) {
  Outcome out;
  winsize size{};
  size.ws_row = static_cast<unsigned short>(o.rows);
  size.ws_col = static_cast<unsigned short>(o.cols);
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, &size) < 0) {
    std::fprintf(stderr, "pty_run: no pseudo-terminal: %s\n", std::strerror(errno));
    std::exit(2);
  }
  fcntl(master, F_SETFD, FD_CLOEXEC);
  pid_t child = fork();
  if (child < 0) {
    std::fprintf(stderr, "pty_run: fork: %s\n", std::strerror(errno));
    std::exit(2);
  }
  if (child == 0) {
    close(master);
    RunOnTerminal(slave, o.command);
  }
  close(slave);

  ArmTimeout(o.timeout);
  std::string tail;  // the end of the last read, for a query split across reads
  char buffer[65536];
  for (;;) {
    if (alarm_rang && !out.timed_out) {
      out.timed_out = true;
      kill(-child, SIGKILL);
    }
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO: every holder of the terminal has closed it
    if (capture >= 0) WriteAll(capture, buffer, static_cast<size_t>(n));
    out.captured += n;
    tail.append(buffer, static_cast<size_t>(n));
    size_t answered = 0;  // the end of the last query answered
    for (size_t at = tail.find(kPositionQuery); at != std::string::npos;
         at = tail.find(kPositionQuery, answered)) {
      std::string answer =
          "\x1b[" + std::to_string(o.cursor_row) + ";" + std::to_string(o.cursor_col) + "R";
      WriteAll(master, answer.data(), answer.size());
      answered = at + kPositionQuery.size();
    }
    // Keep what may be the start of a query that the next read completes.
    size_t keep = kPositionQuery.size() - 1;
    size_t from = tail.size() > keep ? tail.size() - keep : 0;
    tail.erase(0, from > answered ? from : answered);
  }
  Reap(child, out);
  close(master);
  return out;
}

int ExitCode(const Outcome& out) {
  if (out.timed_out) return 124;
  if (WIFEXITED(out.status)) return WEXITSTATUS(out.status);
  if (WIFSIGNALED(out.status)) return 128 + WTERMSIG(out.status);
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
  Outcome out = o.no_tty ? RunNoTty(o, capture) : RunPty(o, capture);
  if (capture >= 0) close(capture);
  int code = ExitCode(out);
  if (o.usage) {
    std::FILE* f = std::fopen(o.usage, "w");
    if (!f ||
        std::fprintf(f, "max_rss_kib %ld\nexit %d\ncaptured_bytes %lld\n", out.usage.ru_maxrss,
                     code, out.captured) < 0 ||
        std::fclose(f) != 0) {
      std::fprintf(stderr, "pty_run: cannot write %s\n", o.usage);
      return 2;
    }
  }
  return code;
}
