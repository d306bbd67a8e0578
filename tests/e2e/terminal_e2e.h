// terminal_e2e.h: what the tests of the scanner on a terminal share: runs
// as a shell's job, screens compared with their clock digits masked, and
// rows wrapped as a narrow terminal shows them.
#ifndef TESTS_E2E_TERMINAL_E2E_H_
#define TESTS_E2E_TERMINAL_E2E_H_

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/e2e/holds.h"
#include "tests/e2e/proc_state.h"
#include "tests/e2e/scanner_e2e.h"

namespace e2e {

// Writes `bytes` to the FIFO at `path` and closes it, once a reader has it
// open; false while none has.
inline bool FeedFifo(const std::string& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::write(fd, bytes.data(), bytes.size()) ==
            static_cast<ssize_t>(bytes.size());
  ::close(fd);
  return ok;
}

inline constexpr int kTallRows = 60;  // room for every wrapped row, no scrolling

// The rows of a screen up to its last non-empty one, digits masked so that
// two runs' clock readings compare equal.
inline std::vector<std::string> Shown(const Screen& screen) {
  std::vector<std::string> rows = screen.Rows();
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  for (std::string& row : rows)
    for (char& c : row)
      if (c >= '0' && c <= '9') c = '9';
  return rows;
}

// How a terminal `width` columns wide shows 80-column rows: each wrapped.
inline std::vector<std::string> Wrapped(const std::vector<std::string>& rows,
                                 int width) {
  std::vector<std::string> out;
  for (const std::string& row : rows) {
    // Rows here are ASCII but for the rule and the cells: count glyphs.
    std::vector<std::string> glyphs;
    for (std::size_t i = 0; i < row.size();) {
      std::size_t n = 1;
      unsigned char b = static_cast<unsigned char>(row[i]);
      if (b >= 0xF0)
        n = 4;
      else if (b >= 0xE0)
        n = 3;
      else if (b >= 0xC0)
        n = 2;
      glyphs.push_back(row.substr(i, n));
      i += n;
    }
    std::size_t at = 0;
    do {
      std::string piece;
      for (std::size_t k = at; k < glyphs.size() && k < at + width; ++k)
        piece += glyphs[k];
      while (!piece.empty() && piece.back() == ' ') piece.pop_back();
      out.push_back(piece);
      at += static_cast<std::size_t>(width);
    } while (at < glyphs.size());
  }
  return out;
}

inline std::string Joined(const std::vector<std::string>& rows) {
  std::string text;
  for (const std::string& row : rows) text += "|" + row + "\n";
  return text;
}

class ScannerTerminal : public ScannerTest {
 protected:
  void SetUp() override {
    // Three lines of equal length: cells 37, 43, 50 and 56 filled.
    Write("foo.jdt", "...uno\r\n...dos\r\n...tre\r\n");
  }

  // A run as a shell's job on a fresh collection.
  RunOptions JobOptions(const std::vector<std::string>& args) const {
    RunOptions options = Options(args);
    options.shell = true;
    options.rows = kTallRows;
    options.timeout = std::chrono::seconds(20);
    // SIGQUIT would leave a core file in the test's directory.
    options.child_setup = [] {
      rlimit none{0, 0};
      return ::setrlimit(RLIMIT_CORE, &none) == 0;
    };
    return options;
  }
  RunResult Fresh(const RunOptions& options) const {
    ::unlink(Path(kCollectionName).c_str());
    return RunProgram(options);
  }
  // The screen of a plain run at 80 columns, as every other run must show
  // it (wrapped where the terminal is narrower).
  std::vector<std::string> Reference(const std::string& name) const {
    RunResult r = Fresh(JobOptions({name}));
    EXPECT_TRUE(r.exited && r.exit_code == 0) << r.Describe();
    return Shown(r.screen);
  }
  // A source that takes the scan a while, to act on while it runs (held
  // half way with HoldHalfWay).
  void WriteBig(const std::string& name) const {
    std::string source;
    for (int i = 0; i < 300000; ++i)
      source += "...tag line number " + std::to_string(i) + "\r\n";
    Write(name, source);
  }
  // Holds the scan of WriteBig's file `name` half way, where it reads the
  // file from its fifth MiB on, so that it cannot end before the test has
  // acted: the test's inputs act once hold 0 is taken (Holds::Once), and
  // one of them releases it (Holds::Releasing).
  static std::shared_ptr<Holds> HoldHalfWay(RunOptions& options,
                                            const std::string& name) {
    auto holds = Holds::Make({"MOVRISKA.EXE:read:" + name + ":4000000"});
    holds->AddTo(options);
    return holds;
  }
};

// The terminal after a run: modes as found, the cursor shown at column 1.
inline void ExpectTerminalAsFound(const RunResult& r) {
  EXPECT_TRUE(r.shell_reported) << r.Describe();
  EXPECT_TRUE(r.modes_as_found) << r.Describe();
  EXPECT_TRUE(r.cursor_visible) << r.Describe();
  EXPECT_EQ(1, r.cursor_column) << r.Describe();
}

inline bool BarStarted(const Screen& s) {
  for (int row = 1; row <= s.rows(); ++row)
    if (s.Row(row).starts_with(" Total revisado") &&
        s.CellText(row, 37) == "\u2588")
      return true;
  return false;
}

}  // namespace e2e

#endif  // TESTS_E2E_TERMINAL_E2E_H_
