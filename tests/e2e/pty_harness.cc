// pty_harness.cc: fork the program under a pseudo-terminal (or under no
// terminal at all), pump its output through libvterm, answer the emulator's
// replies, and wait for it with a deadline.
#include "tests/e2e/pty_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "common/charset.h"
#include "tests/support/pty_runner.h"

extern char** environ;

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

std::string TrimRight(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The text of a cell: blank cells are a space, the right half of a wide
// character is empty.
std::string CellString(const VTermScreenCell& cell) {
  if (cell.chars[0] == 0) return " ";
  if (cell.chars[0] == static_cast<uint32_t>(-1)) return "";
  std::string text;
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i)
    common::AppendUtf8(text, static_cast<char32_t>(cell.chars[i]));
  return text;
}

// What the emulator callbacks report into.
struct EmulatorState {
  bool cursor_visible = true;
  bool cursor_was_hidden = false;
  std::string replies;  // bytes the emulator sends back to the program
  std::vector<std::string> scrollback;
};

int OnSetTermProp(VTermProp prop, VTermValue* value, void* user) {
  auto* state = static_cast<EmulatorState*>(user);
  if (prop == VTERM_PROP_CURSORVISIBLE) {
    state->cursor_visible = value->boolean != 0;
    if (!state->cursor_visible) state->cursor_was_hidden = true;
  }
  return 1;
}

int OnPushLine(int cols, const VTermScreenCell* cells, void* user) {
  auto* state = static_cast<EmulatorState*>(user);
  std::string row;
  for (int i = 0; i < cols; ++i) row += CellString(cells[i]);
  state->scrollback.push_back(TrimRight(std::move(row)));
  return 1;
}

void OnOutput(const char* bytes, size_t length, void* user) {
  static_cast<EmulatorState*>(user)->replies.append(bytes, length);
}

// The emulator, owned for one run.
class Emulator {
 public:
  Emulator(int rows, int columns)
      : rows_(rows), columns_(columns), vt_(vterm_new(rows, columns)) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    callbacks_.settermprop = OnSetTermProp;
    callbacks_.sb_pushline = OnPushLine;
    vterm_screen_set_callbacks(screen_, &callbacks_, &state_);
    vterm_output_set_callback(vt_, OnOutput, &state_);
    vterm_screen_reset(screen_, 1);
  }
  ~Emulator() { vterm_free(vt_); }
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  void Feed(const std::string& bytes) {
    if (!bytes.empty()) vterm_input_write(vt_, bytes.data(), bytes.size());
  }
  std::string TakeReplies() { return std::exchange(state_.replies, {}); }
  void Resize(int columns) {
    columns_ = columns;
    vterm_set_size(vt_, rows_, columns);
  }

  Screen Snapshot() const {
    Screen screen(rows_, columns_);
    for (int row = 0; row < rows_; ++row) {
      for (int col = 0; col < columns_; ++col) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
        screen.SetCell(row + 1, col + 1, CellString(cell));
      }
    }
    screen.SetCursorVisible(state_.cursor_visible);
    return screen;
  }

  void Finish(RunResult& result) {
    vterm_screen_flush_damage(screen_);
    result.screen = Snapshot();
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    result.cursor_row = pos.row + 1;
    result.cursor_column = pos.col + 1;
    result.cursor_visible = state_.cursor_visible;
    result.cursor_was_hidden = state_.cursor_was_hidden;
    result.scrollback = state_.scrollback;
  }

 private:
  int rows_;
  int columns_;
  VTerm* vt_;
  VTermScreen* screen_;
  VTermScreenCallbacks callbacks_{};
  EmulatorState state_;
};

bool IsDroppedVariable(std::string_view entry) {
  std::string_view name = entry.substr(0, entry.find('='));
  return name == "LANG" || name.starts_with("LC_") || name == "TERM" ||
         name == "COLUMNS" || name == "LINES";
}

std::vector<std::string> BuildEnvironment(
    const std::vector<std::string>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (!IsDroppedVariable(*e)) env.emplace_back(*e);
  for (const std::string& change : changes) {
    std::string name = change.substr(0, change.find('='));
    std::erase_if(env, [&](const std::string& e) {
      return e.substr(0, e.find('=')) == name;
    });
    if (change.find('=') != std::string::npos) env.push_back(change);
  }
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

bool RedirectTo(const std::string& path, int target_fd) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ::dup2(fd, target_fd) >= 0;  // dup2 clears close-on-exec
  ::close(fd);
  return ok;
}

[[noreturn]] void ReportAndExit(int error_fd, int code) {
  int error = errno;
  (void)!::write(error_fd, &error, sizeof error);
  ::_exit(code);
}

// The child's side after fork: setup, working directory, exec. On failure
// the errno goes through `error_fd` (close-on-exec, so a successful exec
// closes it with nothing written).
[[noreturn]] void ExecChild(const RunOptions& options, std::vector<char*>& argv,
                            std::vector<char*>& envp, int error_fd) {
  auto fail = [error_fd](int code) { ReportAndExit(error_fd, code); };
  signal(SIGINT, SIG_DFL);
  signal(SIGPIPE, SIG_DFL);
  if (!options.stdout_path.empty() && !RedirectTo(options.stdout_path, 1))
    fail(126);
  if (!options.stderr_path.empty() && !RedirectTo(options.stderr_path, 2))
    fail(126);
  if (options.child_setup && !options.child_setup()) fail(126);
  if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) fail(126);
  ::execve(argv[0], argv.data(), envp.data());
  ReportAndExit(error_fd, 127);
}

int ReadExecError(int error_fd) {
  int error = 0;
  ssize_t n;
  do {
    n = ::read(error_fd, &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  ::close(error_fd);
  return n == static_cast<ssize_t>(sizeof error) ? (error == 0 ? EINVAL : error)
                                                 : 0;
}

void RecordStatus(RunResult& result, int status) {
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
}

// The line discipline echoes typed bytes on its own time, after the write
// to the master has returned. Keys typed ahead count as typed before the
// run only once their echo is back, or the program could start, and change
// the terminal's modes, first. Each CR comes back as CR LF (ICRNL, then
// ONLCR on the echo); the typed bytes are printable otherwise. False when
// the echo does not come (a safety net, which fails the run).
bool ReadEcho(int master, std::string_view typed, std::string* echoed) {
  const std::size_t want =
      typed.size() + static_cast<std::size_t>(std::count(typed.begin(), typed.end(), '\r'));
  while (echoed->size() < want) {
    pollfd ready{master, POLLIN, 0};
    if (::poll(&ready, 1, 10000) <= 0) return false;
    char buffer[256];
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) return false;
    echoed->append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

void WriteAllTo(int fd, std::string_view bytes) {
  int stalls = 0;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && (errno == EINTR || errno == EAGAIN) && ++stalls < 200) {
      ::poll(nullptr, 0, 5);
    } else {
      return;  // the program is gone or not reading; nothing to deliver to
    }
  }
}

// Decides when each scripted input goes out, one after the other.
class InputSchedule {
 public:
  InputSchedule(const RunOptions& options, Clock::time_point start)
      : armed_at_(start) {
    if (options.input) inputs_.push_back(*options.input);
    for (const Input& input : options.more_input) inputs_.push_back(input);
    Arm(start);
  }
  // The input due now, once, or nullptr.
  const Input* Due(Clock::time_point now, const std::function<Screen()>& screen,
                   bool screen_changed) {
    if (next_ >= inputs_.size()) return nullptr;
    const Input& input = inputs_[next_];
    // Looked at when the screen changes, and now and then besides: a
    // condition may hold for what it sees beyond the screen.
    if (!armed_ && (screen_changed || now - checked_at_ >= kRecheck) &&
        input.when(screen())) {
      armed_ = true;
      armed_at_ = now;
    }
    if (screen_changed || now - checked_at_ >= kRecheck) checked_at_ = now;
    if (!armed_ || now - armed_at_ < input.delay) return nullptr;
    ++next_;
    Arm(now);
    return &input;
  }
  int sent() const { return static_cast<int>(next_); }

 private:
  static constexpr auto kRecheck = std::chrono::milliseconds(50);

  void Arm(Clock::time_point now) {
    checked_at_ = now - kRecheck;
    armed_at_ = now;
    armed_ = next_ < inputs_.size() && !inputs_[next_].when;
  }

  std::vector<Input> inputs_;
  std::size_t next_ = 0;
  bool armed_ = false;
  Clock::time_point checked_at_;
  Clock::time_point armed_at_;
};

constexpr int kJobSignals[] = {SIGTTOU, SIGTTIN, SIGTSTP, SIGINT, SIGQUIT};

void WriteReport(int fd, const std::string& line) { WriteAllTo(fd, line); }

std::string Hex(const std::string& bytes) {
  std::string out;
  char two[3];
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

std::string Unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(
        std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
         a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Waits, at most five seconds, until every process of the group has
// stopped. The shell hears only of its own child's stop; the rest of the
// job (a scanner the launcher started) may still be putting the terminal
// right, and a line typed before it has done so would meet the job's modes.
void WaitUntilGroupStopped(pid_t group) {
  for (int tries = 0; tries < 5000; ++tries) {
    bool running = false;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      if (!std::getline(stat, line)) continue;
      // pid (comm) state ppid pgrp ...: the name may hold spaces.
      std::size_t close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 1));
      char state = 0;
      pid_t parent = 0, pgrp = 0;
      rest >> state >> parent >> pgrp;
      if (pgrp == group && state != 'T' && state != 't' && state != 'Z') {
        running = true;
        break;
      }
    }
    if (!running) return;
    ::usleep(1000);
  }
}

// Reads lines typed for the shell, at most `wait_ms` for the first, until
// `stop` takes one (true). Returns false when the terminal has gone.
bool ReadShellLines(const std::function<bool(const std::string&)>& stop,
                    std::string& line, int wait_ms) {
  while (true) {
    if (wait_ms >= 0) {
      pollfd ready{0, POLLIN, 0};
      if (::poll(&ready, 1, wait_ms) <= 0) return true;
    }
    char c;
    ssize_t n = ::read(0, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (c != '\n' && c != '\r') {
      line += c;
      continue;
    }
    std::string taken = std::exchange(line, {});
    if (stop(taken)) return true;
    WriteAllTo(1, "$ ");
  }
}

// The job-control shell, in the session leader on the terminal: the
// program becomes its foreground job in a group of its own. When the job
// stops, the shell takes the terminal, notes whether its modes are the ones
// it had, says so and waits for "fg" (continues the job in the foreground)
// or "bg" (continues it in the background, the shell keeping the terminal
// and reading lines until "fg", which then only gives the job the terminal). When the job ends, it takes the terminal
// back and reports on the report pipe: "pid N" at once, then the wait
// status, the stops, whether the modes are as before, and the keys left
// waiting in the input queue.
[[noreturn]] void RunJobShell(const RunOptions& options,
                              std::vector<char*>& argv,
                              std::vector<char*>& envp, int error_fd,
                              int report_fd) {
  for (int s : kJobSignals) signal(s, SIG_IGN);
  termios before{};
  ::tcgetattr(0, &before);
  if (options.tostop) {
    before.c_lflag |= TOSTOP;
    ::tcsetattr(0, TCSANOW, &before);
  }
  pid_t job = ::fork();
  if (job < 0) ReportAndExit(error_fd, 126);
  if (job == 0) {
    ::close(report_fd);
    ::setpgid(0, 0);
    ::tcsetpgrp(0, ::getpgrp());  // allowed: SIGTTOU is still ignored here
    for (int s : kJobSignals) signal(s, SIG_DFL);
    ExecChild(options, argv, envp, error_fd);
  }
  ::setpgid(job, job);
  ::close(error_fd);
  WriteReport(report_fd, "pid " + std::to_string(job) + "\n");
  int status = 0;
  int stops = 0;
  int stops_changed = 0;  // stops that left the shell other modes
  bool in_background = false;
  std::string line;
  // As an interactive shell does it: a stopped job is continued; "fg" of a
  // job that runs behind only hands it the terminal, with no continue.
  auto continue_job = [&](bool foreground, bool stopped) {
    if (foreground) ::tcsetpgrp(0, job);
    in_background = !foreground;
    if (stopped) ::kill(-job, SIGCONT);
  };
  // A line typed while the job runs in the background: only "fg" counts.
  auto take_fg = [&](const std::string& typed, bool stopped) {
    if (typed != "fg") return false;
    continue_job(true, stopped);
    return true;
  };
  while (true) {
    pid_t r = ::waitpid(job, &status, WUNTRACED | (in_background ? WNOHANG : 0));
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) {
      auto behind = [&](const std::string& typed) {
        return take_fg(typed, false);
      };
      if (!ReadShellLines(behind, line, 20)) in_background = false;
      continue;
    }
    if (r < 0 || !WIFSTOPPED(status)) break;
    ++stops;
    if (options.shell_takes_terminal_at_once) {
      // As an interactive shell does: the terminal and the prompt at once,
      // on a row of their own wherever the job left the cursor.
      ::tcsetpgrp(0, ::getpgrp());
      WriteAllTo(1, "\r\n[1]+  Stopped\r\n$ ");
      WaitUntilGroupStopped(job);
    } else {
      WaitUntilGroupStopped(job);
      ::tcsetpgrp(0, ::getpgrp());
    }
    termios now{};
    ::tcgetattr(0, &now);
    if (!SameModes(before, now)) ++stops_changed;
    if (!options.shell_takes_terminal_at_once) WriteAllTo(1, "[1]+  Stopped\r\n$ ");
    line.clear();
    ReadShellLines(
        [&](const std::string& typed) {
          if (typed == "bg") {
            WriteAllTo(1, "[1]+ &\r\n$ ");
            continue_job(false, true);
            return true;
          }
          return take_fg(typed, true);
        },
        line, -1);
  }
  bool outlived = ::kill(-job, 0) == 0;
  ::tcsetpgrp(0, ::getpgrp());
  termios after{};
  ::tcgetattr(0, &after);
  std::string waiting = line;  // a line begun while the job ran behind
  int flags = ::fcntl(0, F_GETFL);
  ::fcntl(0, F_SETFL, flags | O_NONBLOCK);
  char buffer[256];
  ssize_t n;
  while ((n = ::read(0, buffer, sizeof buffer)) > 0)
    waiting.append(buffer, static_cast<std::size_t>(n));
  ::fcntl(0, F_SETFL, flags);
  WriteReport(
      report_fd,
      "status " + std::to_string(status) + "\nstops " + std::to_string(stops) +
          "\nstopchanged " + std::to_string(stops_changed) + "\nsame " +
          std::to_string(SameModes(before, after)) + "\necho " +
          std::to_string((after.c_lflag & ECHO) != 0) + "\ncanon " +
          std::to_string((after.c_lflag & ICANON) != 0) + "\noutlived " +
          std::to_string(outlived) + "\nwaiting " + Hex(waiting) + "\n");
  ::_exit(0);
}

// The value after "name " on its own line of the report, or "".
std::string ReportValue(const std::string& report, const std::string& name) {
  std::size_t at = report.find(name + " ");
  while (at != std::string::npos && at != 0 && report[at - 1] != '\n')
    at = report.find(name + " ", at + 1);
  if (at == std::string::npos) return "";
  at += name.size() + 1;
  return report.substr(at, report.find('\n', at) - at);
}

void ReadReport(const std::string& report, RunResult& result) {
  std::string status = ReportValue(report, "status");
  if (status.empty()) return;
  result.shell_reported = true;
  result.exited = false;
  result.signal = 0;
  RecordStatus(result, std::stoi(status));
  result.stops = std::stoi(ReportValue(report, "stops"));
  result.stops_with_other_modes = std::stoi(ReportValue(report, "stopchanged"));
  result.modes_as_found = ReportValue(report, "same") == "1";
  result.echo_after = ReportValue(report, "echo") == "1";
  result.canonical_after = ReportValue(report, "canon") == "1";
  result.waiting_input = Unhex(ReportValue(report, "waiting"));
  result.group_outlived = ReportValue(report, "outlived") == "1";
}

RunResult RunOnPty(const RunOptions& options, std::vector<char*>& argv,
                   std::vector<char*>& envp) {
  RunResult result;
  result.screen = Screen(options.rows, options.columns);
  Emulator emulator(options.rows, options.columns);
  for (int i = 0; i < options.prefill_rows; ++i) emulator.Feed("\r\n");
  emulator.Feed(options.prefill_text);
  emulator.TakeReplies();

  int error_pipe[2];
  int report_pipe[2];
  if (::pipe2(error_pipe, O_CLOEXEC) != 0) {
    result.exec_error = errno;
    return result;
  }
  if (::pipe2(report_pipe, O_CLOEXEC) != 0) {
    result.exec_error = errno;
    ::close(error_pipe[0]);
    ::close(error_pipe[1]);
    return result;
  }
  int master = -1;
  int slave = -1;
  if (!test_support::OpenPty(options.rows, options.columns, &master, &slave)) {
    result.exec_error = errno;
    for (int fd :
         {error_pipe[0], error_pipe[1], report_pipe[0], report_pipe[1]})
      ::close(fd);
    return result;
  }
  // Typed ahead: in the input queue, and echoed, before anything runs.
  if (!options.typed_before.empty()) {
    WriteAllTo(master, options.typed_before);
    std::string echoed;
    if (!ReadEcho(master, options.typed_before, &echoed)) {
      result.exec_error = ETIMEDOUT;
      for (int fd : {error_pipe[0], error_pipe[1], report_pipe[0], report_pipe[1], master, slave})
        ::close(fd);
      return result;
    }
    result.output += echoed;
    emulator.Feed(echoed);
    emulator.TakeReplies();
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    result.exec_error = errno;
    for (int fd : {error_pipe[0], error_pipe[1], report_pipe[0], report_pipe[1],
                   master, slave})
      ::close(fd);
    return result;
  }
  if (pid == 0) {
    ::close(error_pipe[0]);
    ::close(report_pipe[0]);
    ::close(master);
    if (!test_support::EnterTerminalSession(slave))
      ReportAndExit(error_pipe[1], 126);
    if (options.shell)
      RunJobShell(options, argv, envp, error_pipe[1], report_pipe[1]);
    ::close(report_pipe[1]);
    ExecChild(options, argv, envp, error_pipe[1]);
  }
  ::close(slave);
  ::close(error_pipe[1]);
  ::close(report_pipe[1]);
  result.exec_error = ReadExecError(error_pipe[0]);
  ::fcntl(report_pipe[0], F_SETFL,
          ::fcntl(report_pipe[0], F_GETFL) | O_NONBLOCK);

  InputSchedule schedule(options, Clock::now());
  std::string report;
  pid_t job = 0;
  bool screen_changed = true;
  auto read_report = [&] {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(report_pipe[0], buffer, sizeof buffer)) > 0)
      report.append(buffer, static_cast<size_t>(n));
    if (job == 0 && !ReportValue(report, "pid").empty())
      job = std::stoi(ReportValue(report, "pid"));
  };
  auto on_output = [&](std::string_view bytes) {
    result.output += bytes;
    emulator.Feed(std::string(bytes));
    std::string replies = emulator.TakeReplies();
    if (options.answer_queries) WriteAllTo(master, replies);
    screen_changed = true;
  };
  auto on_turn = [&] {
    if (options.shell) read_report();
    // A job's inputs wait until the shell has started it.
    const Input* due =
        options.shell && job == 0
            ? nullptr
            : schedule.Due(
                  Clock::now(), [&] { return emulator.Snapshot(); },
                  screen_changed);
    screen_changed = false;
    if (due == nullptr) return;
    if (due->resize_columns != 0) {
      emulator.Resize(due->resize_columns);
      winsize resized{};
      resized.ws_row = static_cast<unsigned short>(options.rows);
      resized.ws_col = static_cast<unsigned short>(due->resize_columns);
      ::ioctl(master, TIOCSWINSZ, &resized);
    } else if (due->signal == 0) {
      WriteAllTo(master, due->bytes);
    } else if (due->to_program_only) {
      if (job > 0) ::kill(job, due->signal);
    } else {
      ::ioctl(master, TIOCSIG, due->signal);
    }
    result.input_sent = true;
    result.inputs_sent = schedule.sent();
  };
  test_support::TerminalRun run = test_support::PumpTerminal(
      master, pid, options.timeout, on_output, on_turn);
  RecordStatus(result, run.end.status);
  result.timed_out = run.end.timed_out;
  if (run.end.timed_out) {
    read_report();
    if (job > 0) ::kill(-job, SIGKILL);
  }
  ::close(master);
  read_report();
  ::close(report_pipe[0]);
  if (!result.timed_out) ReadReport(report, result);
  emulator.Finish(result);
  return result;
}

pid_t ForkWithoutTerminal(const RunOptions& options, std::vector<char*>& argv,
                          std::vector<char*>& envp, const std::string& out,
                          const std::string& err, int* error) {
  int error_pipe[2];
  if (::pipe2(error_pipe, O_CLOEXEC) != 0) {
    *error = errno;
    return -1;
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    *error = errno;
    ::close(error_pipe[0]);
    ::close(error_pipe[1]);
    return -1;
  }
  if (pid == 0) {
    ::close(error_pipe[0]);
    ::setsid();  // a new session has no controlling terminal
    int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, 0);
    if (!RedirectTo(out, 1) || !RedirectTo(err, 2))
      ReportAndExit(error_pipe[1], 126);
    ExecChild(options, argv, envp, error_pipe[1]);
  }
  ::close(error_pipe[1]);
  *error = ReadExecError(error_pipe[0]);
  return pid;
}

// Without a terminal: in a session of its own (so with no controlling
// terminal), standard input from /dev/null, standard output and error into
// files. Spawned, unless a child setup needs a fork.
RunResult RunWithoutTerminal(const RunOptions& options,
                             std::vector<char*>& argv,
                             std::vector<char*>& envp) {
  RunResult result;
  TempDir scratch;
  const std::string out_path = options.stdout_path.empty()
                                   ? scratch.File("stdout")
                                   : options.stdout_path;
  const std::string err_path = options.stderr_path.empty()
                                   ? scratch.File("stderr")
                                   : options.stderr_path;
  int error = 0;
  pid_t pid = -1;
  if (options.child_setup) {
    pid = ForkWithoutTerminal(options, argv, envp, out_path, err_path, &error);
  } else {
    test_support::Spawn spawn;
    spawn.argv = argv.data();
    spawn.envp = envp.data();
    spawn.cwd = options.cwd;
    spawn.stdout_path = out_path;
    spawn.stderr_path = err_path;
    pid = test_support::SpawnWithoutTerminal(spawn, &error);
  }
  result.exec_error = error;
  if (pid < 0) return result;
  test_support::ProcessEnd end = test_support::WaitForEnd(pid, options.timeout);
  RecordStatus(result, end.status);
  result.timed_out = end.timed_out;
  result.stdout_text = ReadFile(out_path);
  result.stderr_text = ReadFile(err_path);
  return result;
}

}  // namespace

Screen::Screen(int rows, int columns)
    : rows_(rows), columns_(columns), cells_(rows * columns, " ") {}

std::string Screen::CellText(int row, int column) const {
  if (row < 1 || row > rows_ || column < 1 || column > columns_) return "";
  return cells_[(row - 1) * columns_ + (column - 1)];
}

void Screen::SetCell(int row, int column, std::string text) {
  if (row < 1 || row > rows_ || column < 1 || column > columns_) return;
  cells_[(row - 1) * columns_ + (column - 1)] = std::move(text);
}

std::string Screen::Row(int row) const {
  std::string text;
  for (int col = 1; col <= columns_; ++col) text += CellText(row, col);
  return TrimRight(std::move(text));
}

std::vector<std::string> Screen::Rows() const {
  std::vector<std::string> rows;
  for (int row = 1; row <= rows_; ++row) rows.push_back(Row(row));
  return rows;
}

std::string Screen::Text() const {
  std::vector<std::string> rows = Rows();
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  std::string text;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i + 1 < 10) text += ' ';
    text.append(std::to_string(i + 1)).append("|").append(rows[i]).append("\n");
  }
  return text;
}

std::string RunResult::Describe() const {
  std::ostringstream out;
  if (exec_error != 0)
    out << "exec failed: " << std::strerror(exec_error) << "\n";
  if (timed_out) out << "timed out and killed\n";
  if (exited) {
    out << "exit code " << exit_code << "\n";
  } else {
    out << "ended by signal " << signal << "\n";
  }
  out << "cursor row " << cursor_row << " column " << cursor_column
      << (cursor_visible ? " visible" : " hidden") << ", " << output.size()
      << " bytes to the terminal\nscreen:\n"
      << screen.Text();
  if (shell_reported)
    out << "after the job: modes " << (modes_as_found ? "as found" : "changed")
        << ", echo " << echo_after << ", canonical " << canonical_after
        << ", stops " << stops << ", waiting input [" << waiting_input << "]\n";
  if (!stdout_text.empty()) out << "stdout: [" << stdout_text << "]\n";
  if (!stderr_text.empty()) out << "stderr: [" << stderr_text << "]\n";
  return out.str();
}

RunResult RunProgram(const RunOptions& options) {
  std::vector<std::string> args = options.argv;
  std::vector<std::string> env = BuildEnvironment(options.env);
  std::vector<char*> argv = Pointers(args);
  std::vector<char*> envp = Pointers(env);
  RunResult result = options.terminal == Terminal::kPty
                         ? RunOnPty(options, argv, envp)
                         : RunWithoutTerminal(options, argv, envp);
  if (!options.stdout_path.empty())
    result.stdout_text = ReadFile(options.stdout_path);
  if (!options.stderr_path.empty())
    result.stderr_text = ReadFile(options.stderr_path);
  return result;
}

}  // namespace e2e
