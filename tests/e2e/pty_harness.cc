// pty_harness.cc: fork the program under a pseudo-terminal (or under no
// terminal at all), pump its output through libvterm, answer the emulator's
// replies, and wait for it with a deadline.
#include "tests/e2e/pty_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

extern char** environ;

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// After the program has ended, output still on its way is read for at most
// this long (a grandchild could keep the terminal open forever).
constexpr auto kDrainLimit = std::chrono::seconds(2);

std::string TrimRight(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The text of a cell: blank cells are a space, the right half of a wide
// character is empty.
std::string CellString(const VTermScreenCell& cell) {
  if (cell.chars[0] == 0) return " ";
  if (cell.chars[0] == static_cast<uint32_t>(-1)) return "";
  std::string text;
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i)
    AppendUtf8(text, cell.chars[i]);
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
  Emulator() : vt_(vterm_new(kRows, kColumns)) {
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

  Screen Snapshot() const {
    Screen screen;
    for (int row = 0; row < kRows; ++row) {
      for (int col = 0; col < kColumns; ++col) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
        screen.SetCell(row + 1, col + 1, CellString(cell));
      }
    }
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

// Records the child's end if it has ended, without waiting for it.
bool ReapIfEnded(pid_t pid, RunResult& result) {
  int status = 0;
  if (::waitpid(pid, &status, WNOHANG) != pid) return false;
  RecordStatus(result, status);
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

void KillAndReap(pid_t pid, RunResult& result) {
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  RecordStatus(result, status);
  result.timed_out = true;
}

// Decides when the scripted input goes out.
class InputSchedule {
 public:
  InputSchedule(const std::optional<Input>& input, Clock::time_point start)
      : input_(input), armed_at_(start) {
    if (input_ && input_->when) armed_ = false;
  }
  // True once, at the moment the bytes are due.
  bool Due(Clock::time_point now, const std::function<Screen()>& screen,
           bool screen_changed) {
    if (!input_ || sent_) return false;
    if (!armed_ && screen_changed && input_->when(screen())) {
      armed_ = true;
      armed_at_ = now;
    }
    if (!armed_ || now - armed_at_ < input_->delay) return false;
    sent_ = true;
    return true;
  }
  const std::string& bytes() const { return input_->bytes; }

 private:
  const std::optional<Input>& input_;
  bool armed_ = true;
  bool sent_ = false;
  Clock::time_point armed_at_;
};

RunResult RunOnPty(const RunOptions& options, std::vector<char*>& argv,
                   std::vector<char*>& envp) {
  RunResult result;
  Emulator emulator;
  for (int i = 0; i < options.prefill_rows; ++i) emulator.Feed("\r\n");
  emulator.Feed(options.prefill_text);
  emulator.TakeReplies();

  int error_pipe[2];
  if (::pipe2(error_pipe, O_CLOEXEC) != 0) {
    result.exec_error = errno;
    return result;
  }
  struct winsize size {};
  size.ws_row = kRows;
  size.ws_col = kColumns;
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) {
    result.exec_error = errno;
    ::close(error_pipe[0]);
    ::close(error_pipe[1]);
    return result;
  }
  if (pid == 0) {
    ::close(error_pipe[0]);
    ExecChild(options, argv, envp, error_pipe[1]);
  }
  ::close(error_pipe[1]);
  result.exec_error = ReadExecError(error_pipe[0]);
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

  const Clock::time_point start = Clock::now();
  InputSchedule schedule(options.input, start);
  bool master_closed = false;
  bool child_done = false;
  bool screen_changed = true;
  Clock::time_point child_end{};
  char buffer[65536];

  while (true) {
    Clock::time_point now = Clock::now();
    if (!child_done && now - start > options.timeout) {
      KillAndReap(pid, result);
      break;
    }
    if (schedule.Due(
            now, [&] { return emulator.Snapshot(); }, screen_changed)) {
      WriteAllTo(master, schedule.bytes());
      result.input_sent = true;
    }
    screen_changed = false;

    if (!master_closed) {
      pollfd pfd{master, POLLIN, 0};
      ::poll(&pfd, 1, 10);
      ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n > 0) {
        std::string bytes(buffer, static_cast<size_t>(n));
        result.output += bytes;
        emulator.Feed(bytes);
        WriteAllTo(master, emulator.TakeReplies());
        screen_changed = true;
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        master_closed = true;  // EIO: every holder of the terminal is gone
      }
    } else if (!child_done) {
      ::poll(nullptr, 0, 10);
    }

    if (!child_done && ReapIfEnded(pid, result)) {
      child_done = true;
      child_end = Clock::now();
    }
    if (child_done && (master_closed || Clock::now() - child_end > kDrainLimit))
      break;
  }
  ::close(master);
  emulator.Finish(result);
  return result;
}

RunResult RunWithoutTerminal(const RunOptions& options,
                             std::vector<char*>& argv,
                             std::vector<char*>& envp) {
  RunResult result;
  int error_pipe[2];
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  if (::pipe2(error_pipe, O_CLOEXEC) != 0 ||
      (options.stdout_path.empty() && ::pipe2(out_pipe, O_CLOEXEC) != 0) ||
      (options.stderr_path.empty() && ::pipe2(err_pipe, O_CLOEXEC) != 0)) {
    result.exec_error = errno;
    return result;
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    result.exec_error = errno;
    return result;
  }
  if (pid == 0) {
    ::close(error_pipe[0]);
    ::setsid();  // a new session has no controlling terminal
    int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, 0);
    if (out_pipe[1] >= 0) ::dup2(out_pipe[1], 1);
    if (err_pipe[1] >= 0) ::dup2(err_pipe[1], 2);
    ExecChild(options, argv, envp, error_pipe[1]);
  }
  ::close(error_pipe[1]);
  if (out_pipe[1] >= 0) ::close(out_pipe[1]);
  if (err_pipe[1] >= 0) ::close(err_pipe[1]);
  result.exec_error = ReadExecError(error_pipe[0]);

  const Clock::time_point start = Clock::now();
  struct Stream {
    int fd;
    std::string* text;
  } streams[] = {{out_pipe[0], &result.stdout_text},
                 {err_pipe[0], &result.stderr_text}};
  bool child_done = false;
  Clock::time_point child_end{};
  char buffer[65536];
  while (true) {
    if (!child_done && Clock::now() - start > options.timeout) {
      KillAndReap(pid, result);
      break;
    }
    pollfd pfds[2];
    int count = 0;
    for (const Stream& s : streams)
      if (s.fd >= 0) pfds[count++] = pollfd{s.fd, POLLIN, 0};
    if (count > 0) {
      ::poll(pfds, count, 10);
    } else {
      ::poll(nullptr, 0, 10);
    }
    for (int i = 0; i < count; ++i) {
      if (!(pfds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      for (Stream& s : streams) {
        if (s.fd != pfds[i].fd) continue;
        ssize_t n = ::read(s.fd, buffer, sizeof buffer);
        if (n > 0) {
          s.text->append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          ::close(s.fd);
          s.fd = -1;
        }
      }
    }
    if (!child_done && ReapIfEnded(pid, result)) {
      child_done = true;
      child_end = Clock::now();
    }
    bool streams_open = streams[0].fd >= 0 || streams[1].fd >= 0;
    if (child_done && (!streams_open || Clock::now() - child_end > kDrainLimit))
      break;
  }
  for (const Stream& s : streams)
    if (s.fd >= 0) ::close(s.fd);
  return result;
}

}  // namespace

Screen::Screen() : cells_(kRows * kColumns, " ") {}

std::string Screen::CellText(int row, int column) const {
  if (row < 1 || row > kRows || column < 1 || column > kColumns) return "";
  return cells_[(row - 1) * kColumns + (column - 1)];
}

void Screen::SetCell(int row, int column, std::string text) {
  if (row < 1 || row > kRows || column < 1 || column > kColumns) return;
  cells_[(row - 1) * kColumns + (column - 1)] = std::move(text);
}

std::string Screen::Row(int row) const {
  std::string text;
  for (int col = 1; col <= kColumns; ++col) text += CellText(row, col);
  return TrimRight(std::move(text));
}

std::vector<std::string> Screen::Rows() const {
  std::vector<std::string> rows;
  for (int row = 1; row <= kRows; ++row) rows.push_back(Row(row));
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
