// console_test.cc: what the console sends a terminal, captured in a file.
#include "common/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/charset.h"
#include "common/signals.h"
#include "common/terminal_screen.h"
#include "tests/support/model_terminal.h"
#include "tests/support/test_files.h"

namespace common {
namespace {

// Everything written to the scratch file `fd`.
std::string Contents(int fd) {
  std::string bytes;
  char buf[4096];
  ssize_t n;
  off_t at = 0;
  while ((n = ::pread(fd, buf, sizeof buf, at)) > 0) {
    bytes.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
  return bytes;
}

// A console whose terminal is a temporary file, to read back what it got.
class Captured {
 public:
  explicit Captured(int start_row = 1, bool plain = false, int width = 80,
                    Margin margin = Margin::kPendingWrap) {
    fd_ = test_support::OpenScratchFile();
    Console::Setup setup;
    setup.terminal_fd = plain ? -1 : fd_;
    setup.plain_fd = fd_;
    setup.rows = 25;
    setup.start_row = start_row;
    setup.width = width;
    setup.margin = margin;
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
    return Contents(fd_);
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

// Plain rows go out, without escapes, each once and as soon as it is done;
// rows held open (a bar that fills) can still change until released.
TEST(Console, PlainModeWritesEachRowOnceWhenItIsDone) {
  Captured t(1, true);
  t.console().WriteText("uno");
  EXPECT_EQ("", t.Sent());
  t.console().LineEnd();
  EXPECT_EQ("uno\n", t.Sent());
  t.console().HoldRowsFrom(2);
  t.console().WriteText("dos");
  t.console().LineEnd();
  t.console().WriteText("\xCD\xCD");
  t.console().LineEnd();
  EXPECT_EQ("uno\n", t.Sent());
  t.console().MoveCursor(1, 2);
  t.console().WriteText("D");
  t.console().ReleaseRows();
  EXPECT_EQ("uno\n", t.Sent()) << "the cursor's row is not done yet";
  t.console().MoveCursor(3, 3);
  t.console().LineEnd();
  EXPECT_EQ("uno\nDos\n\u2550\u2550\n", t.Sent());
  t.console().WriteOut();
  EXPECT_EQ("uno\nDos\n\u2550\u2550\n", t.Sent());
  t.console().WriteText("tres");
  t.console().WriteOut();
  EXPECT_EQ("uno\nDos\n\u2550\u2550\ntres\n", t.Sent());
}

// Plain rows are not broken at the 80th column: a longer row, and one of
// exactly 80, go out whole as one line each.
TEST(Console, PlainRowsAreWrittenWholePastTheEightiethColumn) {
  for (int length : {79, 80, 81, 200}) {
    SCOPED_TRACE(length);
    Captured t(1, true);
    const std::string row = " MOVRISKA.EXE no se pudo ejecutar para " +
                            std::string(static_cast<std::size_t>(length) - 39, 'N');
    t.console().WriteText(row);
    t.console().LineEnd();
    t.console().WriteText("next");
    t.console().WriteOut();
    EXPECT_EQ(row + "\nnext\n", t.Sent());
  }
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

// On a narrower terminal each 80-column row takes the rows the terminal
// wraps it into, and the moves count those. A row that fills the last
// column leaves the terminal waiting to wrap, so a move from there starts
// at column 1 again, and a line end needs no extra row.
TEST(Console, NarrowTerminalRowsWrapAndMovesCountTheirRows) {
  struct Case {
    int width;
    std::string sent;
  };
  const Case cases[] = {
      // The bar row takes two rows; its cell 43 is on the second.
      {40,
       "0123456789012345678901234567890123456789012345\r\n"
       "\x1b[2A\x1b[36C#\x1b[1B\x1b[35D#\r\n\r\n"},
      // Exactly full: the cell at column 37 ends the first row.
      {37,
       "0123456789012345678901234567890123456789012345\r\n"
       "\x1b[2A\x1b[36C#\x1b[1B\r\x1b[5C#\r\n\r\n"},
      // Wide enough: one row, as on 80 columns.
      {46,
       "0123456789012345678901234567890123456789012345\r\n"
       "\x1b[1A\x1b[36C#\x1b[5C#\r\n\r\n"},
  };
  for (const Case& c : cases) {
    Captured t(1, false, c.width);
    std::string row;
    for (int i = 0; i < 46; ++i) row += static_cast<char>('0' + i % 10);
    t.console().WriteText(row);
    t.console().LineEnd();
    int bar = t.console().CursorRow() - 1;
    for (int column : {37, 43}) {
      t.console().MoveCursor(column, bar);
      t.console().WriteText("#");
    }
    t.console().LineEnd();
    t.console().LineEnd();
    EXPECT_EQ(c.sent, t.Sent()) << c.width << " columns";
  }
}

TEST(Console, ARowThatFillsTheNarrowTerminalEndsWithOneLineEnd) {
  Captured t(1, false, 40);
  t.console().WriteText(std::string(40, 'x'));
  t.console().LineEnd();
  t.console().WriteText("y");
  t.console().MoveCursor(1, 1);
  t.console().WriteText("z");  // back over the full row's first cell
  EXPECT_EQ(std::string(40, 'x') + "\r\ny\x1b[1A\rz", t.Sent());
}

// 80-column rows cut into rows of `width`, trailing blanks left out.
std::vector<std::string> WrappedRows(const std::vector<std::string>& rows,
                                     int width) {
  std::vector<std::string> out;
  for (const std::string& row : rows) {
    std::size_t at = 0;
    do {
      std::string piece = row.substr(at, static_cast<std::size_t>(width));
      while (!piece.empty() && piece.back() == ' ') piece.pop_back();
      out.push_back(piece);
      at += static_cast<std::size_t>(width);
    } while (at < row.size());
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// Whatever a terminal does after a glyph in its last column (as terminfo's
// am and xenl say), the rows come out as on a terminal that waits there:
// a scanner-like screen, with a full row and a bar whose cells are filled
// afterwards, at widths where rows wrap and where they fill a row exactly.
TEST(Console, EveryKindOfRightMarginShowsTheSameRows) {
  struct Kind {
    Margin margin;
    test_support::ModelTerminal::Margin model;
  };
  const Kind kinds[] = {
      {Margin::kPendingWrap, test_support::ModelTerminal::Margin::kPendingWrap},
      {Margin::kWrapAtOnce, test_support::ModelTerminal::Margin::kWrapAtOnce},
      {Margin::kNoWrap, test_support::ModelTerminal::Margin::kNoWrap},
  };
  const std::string bar = " Total:" + std::string(29, ' ') +
                          std::string(20, '.') + " 100%";  // 61 columns
  const std::string full(80, 'x');
  for (const Kind& kind : kinds) {
    for (int width : {80, 61, 56, 40, 37, 20, 16}) {
      SCOPED_TRACE(std::to_string(width) + " columns, margin " +
                   std::to_string(static_cast<int>(kind.margin)));
      Captured t(1, false, width, kind.margin);
      Console& c = t.console();
      for (const std::string& row : {std::string("banner"), full}) {
        c.WriteText(row);
        if (row.size() < 80) c.LineEnd();
      }
      c.WriteText(bar);
      c.LineEnd();
      int bar_row = c.CursorRow() - 1;
      for (int column = 37; column <= 56; column += 3) {
        c.MoveCursor(column, bar_row);
        c.WriteText("#");
      }
      c.MoveCursor(56, bar_row);
      c.WriteText("#");
      c.LineEnd();
      c.LineEnd();
      c.WriteText("end");
      c.EndRow();
      std::string shown_bar = bar;
      for (int column = 37; column <= 56; column += 3) shown_bar[column - 1] = '#';
      shown_bar[55] = '#';
      test_support::ModelTerminal model(width, kind.model);
      model.Feed(t.Sent());
      EXPECT_EQ(WrappedRows({"banner", full, shown_bar, "", "end"}, width),
                model.Rows());
      EXPECT_EQ(0, model.column()) << "the last row is not ended";
      EXPECT_EQ(static_cast<int>(model.Rows().size()), model.row());
    }
  }
}

// After a stop or a resize the rows are drawn again from a fresh row, at
// the width of the day, and the cursor put back where it was.
TEST(Console, RedrawDrawsTheRowsAgainAndPutsTheCursorBack) {
  int fd = test_support::OpenScratchFile();
  TerminalScreen::Setup setup;
  setup.fd = fd;
  setup.glyphs = GlyphsFor("UTF-8");
  {
    TerminalScreen screen(std::move(setup));
    screen.Put("uno");
    screen.LineEnd();
    screen.Put("dos");
    screen.MoveCursor(2, 1);
    screen.Flush(false);
    EXPECT_EQ("uno\r\ndos\x1b[1A\x1b[2D", Contents(fd));
    screen.SetWidth(2);
    screen.Redraw(true);
  }
  // Each row takes two rows of two, wrapped by the terminal; the cursor
  // goes back up to the second cell of "uno".
  EXPECT_EQ("uno\r\ndos\x1b[1A\x1b[2D\r\nuno\r\ndos\x1b[3A", Contents(fd));
  ::close(fd);
}

}  // namespace
}  // namespace common
