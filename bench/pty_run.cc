// pty_run.cc: runs a command on a pseudo-terminal of its own, as if a user
// had started it in an 80-column terminal window, and keeps every byte the
// terminal receives.
//
// The command gets a new session whose controlling terminal is the pty, and
// the pty as standard input, output and error. Like a terminal, pty_run
// answers cursor position reports (ESC [ 6 n). It ends with the command's
// exit code, 128 + the signal that ended it, or 124 when --timeout ran out.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr char kUsage[] =
    "usage: pty_run [--capture FILE] [--rows N] [--cols N] [--cursor ROW,COL]\n"
    "               [--timeout SECONDS] -- COMMAND [ARG...]\n";

constexpr std::string_view kPositionQuery = "\x1b[6n";

struct Options {
  const char* capture = nullptr;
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
    if (i + 1 >= argc) return false;
    const char* value = argv[++i];
    if (arg == "--capture") {
      o.capture = value;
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

[[noreturn]] void RunChild(int slave, char** command) {
  setsid();
  if (ioctl(slave, TIOCSCTTY, 0) < 0) _exit(126);
  for (int fd = 0; fd < 3; ++fd) dup2(slave, fd);
  if (slave > 2) close(slave);
  execvp(command[0], command);
  std::fprintf(stderr, "pty_run: cannot run %s: %s\n", command[0], std::strerror(errno));
  _exit(127);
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
  winsize size{};
  size.ws_row = static_cast<unsigned short>(o.rows);
  size.ws_col = static_cast<unsigned short>(o.cols);
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, &size) < 0) {
    std::fprintf(stderr, "pty_run: no pseudo-terminal: %s\n", std::strerror(errno));
    return 2;
  }
  fcntl(master, F_SETFD, FD_CLOEXEC);
  pid_t child = fork();
  if (child < 0) {
    std::fprintf(stderr, "pty_run: fork: %s\n", std::strerror(errno));
    return 2;
  }
  if (child == 0) {
    close(master);
    RunChild(slave, o.command);
  }
  close(slave);

  auto start = std::chrono::steady_clock::now();
  bool timed_out = false;
  std::string tail;  // the end of the last read, for a query split across reads
  char buffer[65536];
  for (;;) {
    if (o.timeout > 0 && !timed_out &&
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >
            o.timeout) {
      timed_out = true;
      kill(-child, SIGKILL);
    }
    pollfd p{master, POLLIN, 0};
    int ready = poll(&p, 1, 200);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) continue;
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO: every holder of the terminal has closed it
    if (capture >= 0) WriteAll(capture, buffer, static_cast<size_t>(n));
    tail.append(buffer, static_cast<size_t>(n));
    size_t answered = 0;  // the end of the last query answered
    for (size_t at = tail.find(kPositionQuery); at != std::string::npos;
         at = tail.find(kPositionQuery, answered)) {
      std::string answer = "\x1b[" + std::to_string(o.cursor_row) + ";" +
                           std::to_string(o.cursor_col) + "R";
      WriteAll(master, answer.data(), answer.size());
      answered = at + kPositionQuery.size();
    }
    // Keep what may be the start of a query that the next read completes.
    size_t keep = kPositionQuery.size() - 1;
    size_t from = tail.size() > keep ? tail.size() - keep : 0;
    tail.erase(0, from > answered ? from : answered);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (capture >= 0) close(capture);
  if (timed_out) return 124;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 125;
}
