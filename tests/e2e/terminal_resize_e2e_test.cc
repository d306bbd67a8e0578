// terminal_resize_e2e_test.cc: the window resized while the scanner is kept
// from running between making a write's bytes and sending them, as a scan
// starved of the processor is: the bytes made for the old width never reach
// the terminal, and a copy once left is not drawn into again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/terminal_e2e.h"

namespace e2e {
namespace {

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

void Touch(const std::string& path) {
  ::close(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
}

bool ShowsFilledCell(const Screen& s) {
  for (const std::string& row : s.Rows())
    if (row.find("\u2588") != std::string::npos) return true;
  return false;
}

std::string AsanOptions() {
  const char* asan = std::getenv("ASAN_OPTIONS");
  return "ASAN_OPTIONS=" + (asan ? std::string(asan) + ":" : std::string()) +
         "verify_asan_link_order=0:detect_leaks=0";
}

// Each row cut to its first `width` glyphs, as the emulator keeps the rows
// it has when the window narrows (it does not lay them out again).
std::vector<std::string> Cut(const std::vector<std::string>& rows, int width) {
  std::vector<std::string> out;
  for (const std::string& row : rows) out.push_back(Wrapped({row}, width).front());
  return out;
}

constexpr std::string_view kFilled = "\u2588", kShaded = "\u2592";

// The run's rows up to the bar as they stood when its first cell was
// drawn: the reference's, every cell shaded but the first.
std::vector<std::string> UpToFirstCell(const std::vector<std::string>& reference) {
  std::vector<std::string> rows;
  for (const std::string& row : reference) {
    rows.push_back(row);
    if (!row.starts_with(" Total revisado")) continue;
    std::string& bar = rows.back();
    for (std::size_t at; (at = bar.find(kFilled)) != std::string::npos;)
      bar.replace(at, kFilled.size(), kShaded);
    bar.replace(bar.find(kShaded), kShaded.size(), kFilled);
    break;
  }
  return rows;
}

// The write after the bar's first cell is held at the screen's look at the
// foreground, the last step before its bytes go (by a preloaded library),
// and the window is resized to each width of a hold before it is let go;
// where the screen goes on to draw a fresh copy, that copy's write is held
// in turn (the next hold). The screen ends as the rows up to the first
// cell at the width the run started with, cut to the narrowest width
// the window had, and below them one copy of the whole run at the last
// width: nothing made for a width the window no longer had shows, nor
// anything drawn from where the narrowest width left the cursor.
TEST_F(ScannerTerminal, AResizeWhileAWriteWaitsToGoLeavesNoStrayCells) {
  WriteBig("big.txt");
  const std::vector<std::string> reference = Reference("big.txt");
  struct Case {
    std::string name;
    int columns;
    std::vector<std::vector<int>> holds;  // the widths resized to at each
    bool fresh_copy = true;
  };
  const std::vector<Case> cases = {
      {"a cell's write, the cursor past the new margin", 80, {{30}}},
      {"a cell's write, the cursor within the new margin", 80, {{50}}},
      {"a cell's write, the bar row wrapped", 60, {{40}}},
      {"two resizes before the run looks", 80, {{30, 60}}},
      {"a resize undone before the run looks", 80, {{30, 80}}},
      {"a resize while the fresh copy's write waits", 80, {{50}, {30}}},
      {"wider than the screen: no copy", 80, {{100}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir hold;
    RunOptions options = JobOptions({"big.txt"});
    options.columns = c.columns;
    options.env.push_back(std::string("LD_PRELOAD=") + COLLECTION_SHIM);
    options.env.push_back("MOVRI_SHIM_HOLD_FG_DIR=" + hold.path());
    options.env.push_back("MOVRI_SHIM_HOLD_FG_AFTER=e29688");  // a filled cell, in UTF-8
    options.env.push_back("MOVRI_SHIM_HOLD_FG_TIMES=" + std::to_string(c.holds.size()));
    options.env.push_back(AsanOptions());
    int narrowest = c.columns, last = c.columns;
    std::vector<Input> inputs;
    for (std::size_t k = 1; k <= c.holds.size(); ++k) {
      const std::string held = hold.File("held." + std::to_string(k));
      const std::string go = hold.File("go." + std::to_string(k));
      for (std::size_t i = 0; i < c.holds[k - 1].size(); ++i) {
        Input resize;
        // Not before the emulator has the bar's first cell: the bytes the
        // run wrote before it was held may still be on their way through
        // the terminal, and would land at the new width.
        if (i == 0)
          resize.when = [held](const Screen& s) { return Exists(held) && ShowsFilledCell(s); };
        resize.resize_columns = c.holds[k - 1][i];
        inputs.push_back(resize);
        narrowest = std::min(narrowest, resize.resize_columns);
        last = resize.resize_columns;
      }
      inputs.push_back(Input{"", {}, [go](const Screen&) {
                               Touch(go);
                               return true;
                             }});
    }
    options.input = inputs.front();
    options.more_input.assign(inputs.begin() + 1, inputs.end());
    RunResult r = Fresh(options);
    ASSERT_EQ(static_cast<int>(inputs.size()), r.inputs_sent) << r.Describe();
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.Describe();
    std::vector<std::string> expected;
    if (c.fresh_copy)
      expected = Cut(Wrapped(UpToFirstCell(reference), c.columns), narrowest);
    const std::vector<std::string> copy = Wrapped(reference, std::min(last, kColumns));
    expected.insert(expected.end(), copy.begin(), copy.end());
    const std::vector<std::string> shown = Shown(r.screen);
    EXPECT_EQ(Joined(expected), Joined(shown)) << r.Describe();
    EXPECT_EQ(static_cast<int>(shown.size()) + 1, r.cursor_row) << r.Describe();
    ExpectTerminalAsFound(r);
  }
}

}  // namespace
}  // namespace e2e
