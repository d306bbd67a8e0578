// console_test.cc: what the console sends a terminal, captured in a file.
#include "common/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "common/charset.h"
#include "common/failure.h"
#include "tests/support/test_files.h"

namespace common {
namespace {

// A console whose terminal is a temporary file, to read back what it got.
class Captured {
 public:
  explicit Captured(int start_row = 1, bool plain = false) {
    fd_ = test_support::OpenScratchFile();
    Console::Setup setup;
    setup.terminal_fd = plain ? -1 : fd_;
    setup.plain_fd = fd_;
    setup.rows = 25;
    setup.start_row = start_row;
    setup.glyphs = GlyphsFor("UTF-8");
    console_ = std::make_unique<Console>(std::move(setup));
  }
  ~Captured() {
    console_.reset();
    ::close(fd_);
  }
  Console& console() { return *console_; }
  std::string Sent() {
    console_->Flush();
    std::string bytes;
    char buf[4096];
    ssize_t n;
    off_t at = 0;
    while ((n = ::pread(fd_, buf, sizeof buf, at)) > 0) {
      bytes.append(buf, static_cast<std::size_t>(n));
      at += n;
    }
    return bytes;
  }

 private:
  int fd_;
  std::unique_ptr<Console> console_;
};

TEST(Console, AGlyphACellAlreadyShowsIsNotSentAgain) {
  Captured t;
  t.console().WriteText("AB");
  t.console().MoveCursor(1, 1);
  t.console().WriteText("A");
  EXPECT_EQ("AB\x1b[1D", t.Sent());  // only the cursor goes back to after A
  t.console().WriteText("C");
  EXPECT_EQ("AB\x1b[1DC", t.Sent());
}

TEST(Console, ProgressCellsCostBytesOnlyWhenTheyChange) {
  Captured t;
  t.console().WriteText("bar");
  t.console().LineEnd();
  int row = t.console().CursorRow() - 1;
  for (int pass = 0; pass < 1000000; ++pass) {
    t.console().MoveCursor(37 + pass / 50000, row);
    t.console().WriteText("\xDB");
  }
  EXPECT_LT(t.Sent().size(), 400u);
  EXPECT_EQ(row, t.console().CursorRow());
  EXPECT_EQ(57, t.console().CursorColumn());
}

TEST(Console, ColumnEightyEndsTheRowAtOnce) {
  Captured t(3);
  t.console().WriteText(std::string(80, 'x'));
  EXPECT_EQ(4, t.console().CursorRow());
  EXPECT_EQ(1, t.console().CursorColumn());
  t.console().LineEnd();  // leaves an empty row behind the full one
  EXPECT_EQ(5, t.console().CursorRow());
  EXPECT_EQ(std::string(80, 'x') + "\r\n\r\n", t.Sent());
}

TEST(Console, OnTheLastRowLineEndsScrollAndTheRowStays) {
  Captured t(25);
  t.console().WriteText("bar");
  t.console().LineEnd();
  EXPECT_EQ(25, t.console().CursorRow());
  // The bar moved up with the screen: its cells are still known.
  t.console().MoveCursor(1, 24);
  t.console().WriteText("b");
  EXPECT_EQ("bar\r\n\x1b[1A\x1b[1C", t.Sent());
  t.console().MoveCursor(1, 0);  // outside the screen: nothing moves
  t.console().MoveCursor(81, 24);
  EXPECT_EQ(24, t.console().CursorRow());
  EXPECT_EQ(2, t.console().CursorColumn());
}

TEST(Console, PlainModeWritesRowsOnceWithoutEscapes) {
  Captured t(1, true);
  t.console().WriteText("uno");
  t.console().LineEnd();
  t.console().LineEnd();
  t.console().WriteText("\xCD\xCD");
  t.console().MoveCursor(1, 1);
  t.console().WriteText("U");
  t.console().WriteOut();
  EXPECT_EQ("Uno\n\n\u2550\u2550\n", t.Sent());
  t.console().WriteText("dos");
  t.console().LineEnd();
  t.console().WriteOut();
  EXPECT_EQ("Uno\n\n\u2550\u2550\ndos\n", t.Sent());
}

TEST(Console, APendingBreakStopsTheNextWrite) {
  Captured t;
  InstallBreakHandler();
  std::raise(SIGINT);
  EXPECT_TRUE(BreakPending());
  EXPECT_THROW(t.console().WriteText("x"), UserBreak);
  EXPECT_THROW(t.console().LineEnd(), UserBreak);
  t.console().ShowCursor();  // the way out still works
  ClearBreak();
  t.console().WriteText("x");
  EXPECT_EQ("\x1b[?25hx", t.Sent());
  std::signal(SIGINT, SIG_DFL);
}

}  // namespace
}  // namespace common
