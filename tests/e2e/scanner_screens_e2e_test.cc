// scanner_screens_e2e_test.cc: what MOVRISKA.EXE shows, cell by cell, on an
// 80x25 terminal, and where its screen goes when there is no terminal.
#include <string>
#include <vector>

#include "tests/e2e/scanner_e2e.h"

namespace e2e {
namespace {

const std::vector<std::string> kUsageRows = {
    "",
    kBannerRow,
    RuleRow(),
    "",
    "Modo de uso:",
    "",
    " MOVRISKA Archivo.Ext",
    "",
    " Archivo.Ext: Archivo donde se buscaran los TagLines",
    "",
    " Los TagLines encontrados se grabaran en el archivo PESQUIN.TXT",
};

// Rows from `first` on must be `expected`.
void ExpectRows(const RunResult& r, int first,
                const std::vector<std::string>& expected) {
  for (size_t i = 0; i < expected.size(); ++i) {
    int row = first + static_cast<int>(i);
    EXPECT_EQ(expected[i], r.Row(row)) << "row " << row << "\n" << r.Describe();
  }
}

// Rows from `first` to the bottom are empty.
void ExpectEmptyFrom(const RunResult& r, int first) {
  for (int row = first; row <= kRows; ++row)
    EXPECT_EQ("", r.Row(row)) << "row " << row << "\n" << r.Describe();
}

std::vector<std::string> MissingRows(const std::string& shown) {
  return {"", kBannerRow, RuleRow(), "",
          " El archivo " + shown + " no existe!"};
}

// The rows above the bar line for a name that fits on one row.
std::vector<std::string> IntroRows(const std::string& shown) {
  return {"",
          kBannerRow,
          RuleRow(),
          "",
          " Buscando TagLines en el archivo " + shown + "...",
          ""};
}

class ScannerScreens : public ScannerTest {};

// A run that shows `rows` from the top and ends with exit code 1, its
// cursor visible at the start of row `end_row`, below them, and nothing
// else on the screen or on the disk.
void ExpectRefusal(const RunResult& r, const std::vector<std::string>& rows, int end_row) {
  ASSERT_TRUE(r.exited) << r.Describe();
  EXPECT_EQ(1, r.exit_code);
  ExpectRows(r, 1, rows);
  ExpectEmptyFrom(r, end_row);
  EXPECT_EQ(end_row, r.cursor_row);
  EXPECT_EQ(1, r.cursor_column);
  EXPECT_TRUE(r.cursor_visible);
}

TEST_F(ScannerScreens, UsageScreenForAnyArgumentCountButOne) {
  Write("foo.jdt", "...a tag\r\n");
  const std::vector<std::vector<std::string>> argument_lists = {
      {}, {"foo.jdt", "foo.jdt"}, {"foo.jdt", "other"}, {"a", "b", "c"}};
  for (const auto& args : argument_lists) {
    SCOPED_TRACE(testing::Message() << args.size() << " arguments");
    ExpectRefusal(Scan(args), kUsageRows, 12);
    EXPECT_FALSE(CollectionExists());
  }
}

TEST_F(ScannerScreens, MissingFileScreenNamesTheArgumentInUpperCase) {
  ASSERT_EQ(0, ::mkdir(Path("subdir.d").c_str(), 0755));
  struct Case {
    std::string argument, shown;
  };
  const Case cases[] = {
      {"nope.txt", "NOPE.TXT"},
      {"subdir.d", "SUBDIR.D"},        // a directory is no file to scan
      {"", ""},                        // an empty argument still counts as one
      {"no file.jdt", "NO FILE.JDT"},  // one argument with a space in it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("argument [" + c.argument + "]");
    ExpectRefusal(Scan({c.argument}), MissingRows(c.shown), 6);
    EXPECT_FALSE(CollectionExists());
  }
}

TEST_F(ScannerScreens, CompleteRunRowByRow) {
  Write("foo.jdt",
        "Hola a todos.\r\n...Tag uno\r\nTexto\r\n ...Tag dos\r\n...Tag uno\r\n"
        "  ...no es tag\r\n");
  RunResult r = ScanOk("foo.jdt");
  std::vector<std::string> rows = IntroRows("FOO.JDT");
  // Passes start at bytes 0, 15, 27, 34, 47, 59 and 75 of 75.
  rows.push_back(BarRow({37, 40, 44, 45, 49, 52, 56}));
  rows.push_back("");
  rows.push_back(" 2 TagLines grabados!");
  rows.push_back("");
  ExpectRows(r, 1, rows);
  ExpectTimingReport(r, 11);
  ExpectEmptyFrom(r, 14);
  EXPECT_EQ(14, r.cursor_row);
  EXPECT_EQ(1, r.cursor_column);
  EXPECT_TRUE(r.cursor_was_hidden);
  EXPECT_TRUE(r.stdout_text.empty());
}

// Three lines of 6 bytes: the passes start at 0, 6, 12 and 18 of 18 bytes,
// that is 0, 33, 66 and 100 percent.
TEST_F(ScannerScreens, EqualLinesFillOnlyTheirOwnCells) {
  Write("three.txt", "abcd\r\nefgh\r\nijkl\r\n");
  RunResult r = ScanOk("three.txt");
  EXPECT_EQ((std::set<int>{37, 43, 50, 56}), FilledBarColumns(r, 7))
      << r.Describe();
  EXPECT_EQ(BarRow({37, 43, 50, 56}), r.Row(7));
  EXPECT_EQ("\u2588", r.CellText(7, 37));
  EXPECT_EQ("\u2592", r.CellText(7, 38));
  EXPECT_EQ("%", r.CellText(7, 35));
  EXPECT_EQ(" ", r.CellText(7, 36));
  EXPECT_EQ(" ", r.CellText(7, 57));
  EXPECT_EQ("1", r.CellText(7, 58));
  EXPECT_EQ(" 0 TagLines grabados!", r.Row(9));
}

TEST_F(ScannerScreens, EmptyFileLeavesTwoEmptyRowsBeforeTheResult) {
  Write("empty.txt", "");
  RunResult r = ScanOk("empty.txt");
  std::vector<std::string> rows = IntroRows("EMPTY.TXT");
  rows.push_back(BarRow({}));
  rows.push_back("");
  rows.push_back("");
  rows.push_back(" 0 TagLines grabados!");
  rows.push_back("");
  ExpectRows(r, 1, rows);
  ExpectTimingReport(r, 12);
  ExpectEmptyFrom(r, 15);
  EXPECT_EQ(15, r.cursor_row);
  EXPECT_EQ(CollectionHeading() + ModelHeader("EMPTY.TXT") + "\r\n", [&] {
    std::string c = Collection();
    NormalizeStamps(c);
    return c;
  }());
}

// The intro line is 33 + name + 3 characters: 80 for a name of 44.
TEST_F(ScannerScreens, IntroOfEightyColumnsIsFollowedByAnExtraEmptyRow) {
  const std::string name = std::string(40, 'n') + ".txt";
  const std::string shown = std::string(40, 'N') + ".TXT";
  Write(name, "...x\r\n");
  RunResult r = ScanOk(name);
  const std::string intro = " Buscando TagLines en el archivo " + shown + "...";
  ASSERT_EQ(80u, intro.size());
  EXPECT_EQ(intro, r.Row(5)) << r.Describe();
  EXPECT_EQ(".", r.CellText(5, 80));
  EXPECT_EQ("", r.Row(6));
  EXPECT_EQ("", r.Row(7));
  EXPECT_EQ(BarRow({37, 56}), r.Row(8));
  EXPECT_EQ(" 1 TagLines grabados!", r.Row(10));
  ExpectTimingReport(r, 12);

  // One character more wraps the last dot onto the next row.
  const std::string longer = std::string(41, 'n') + ".txt";
  Write(longer, "");
  RunResult wrapped = ScanOk(longer);
  EXPECT_EQ(
      " Buscando TagLines en el archivo " + std::string(41, 'N') + ".TXT..",
      wrapped.Row(5));
  EXPECT_EQ(".", wrapped.Row(6));
  EXPECT_EQ("", wrapped.Row(7));
  EXPECT_EQ(BarRow({}), wrapped.Row(8)) << wrapped.Describe();
}

TEST_F(ScannerScreens, StartOnTheLastRowScrollsEverythingAndKeepsTheBar) {
  Write("foo.jdt", "abcd\r\nefgh\r\n...i\r\n");
  RunOptions options = Options({"foo.jdt"});
  options.prefill_text = "$ earlier output";
  for (int i = 0; i < 24; ++i) options.prefill_text += "\r\n";
  RunResult r = RunProgram(options);
  ASSERT_TRUE(r.exited && r.exit_code == 0) << r.Describe();
  // 13 rows of output plus the cursor's row: the run ends on rows 12 to 24.
  std::vector<std::string> rows = IntroRows("FOO.JDT");
  rows.push_back(BarRow({37, 43, 50, 56}));
  rows.push_back("");
  rows.push_back(" 1 TagLines grabados!");
  rows.push_back("");
  for (int row = 1; row < 12; ++row) EXPECT_EQ("", r.Row(row)) << "row " << row;
  ExpectRows(r, 12, rows);
  ExpectTimingReport(r, 22);
  EXPECT_EQ("", r.Row(25));
  EXPECT_EQ(25, r.cursor_row);
  EXPECT_EQ(1, r.cursor_column);
  EXPECT_TRUE(r.cursor_visible);
  // What stood on the screen before is scrolled up, not overwritten.
  ASSERT_FALSE(r.scrollback.empty());
  EXPECT_EQ("$ earlier output", r.scrollback.front());
}

TEST_F(ScannerScreens, StartBelowEarlierTextKeepsIt) {
  RunOptions options = Options({"missing.txt"});
  options.prefill_text = "$ first line\r\n$ MOVRISKA.EXE missing.txt\r\n";
  RunResult r = RunProgram(options);
  ASSERT_TRUE(r.exited && r.exit_code == 1) << r.Describe();
  EXPECT_EQ("$ first line", r.Row(1));
  EXPECT_EQ("$ MOVRISKA.EXE missing.txt", r.Row(2));
  ExpectRows(r, 3, MissingRows("MISSING.TXT"));
  ExpectEmptyFrom(r, 8);
  EXPECT_EQ(8, r.cursor_row);
}

// The argument is shown converted from the locale's charset to CP437 and
// upper-cased in ASCII only, then drawn back in UTF-8.
TEST_F(ScannerScreens, NonAsciiLettersStayAsTyped) {
  Write("a\xC3\xB1o.txt", "...x\r\n");
  RunResult r = ScanOk("a\xC3\xB1o.txt");
  EXPECT_EQ(" Buscando TagLines en el archivo A\u00F1O.TXT...", r.Row(5))
      << r.Describe();
  std::string collection = Collection();
  EXPECT_NE(std::string::npos,
            collection.find(" - Scaned File: A\xA4O.TXT\r\n"))
      << "the stored name is CP437";

  RunResult missing = Scan({"\xC3\xA9t\xC3\xA9.txt"});
  EXPECT_EQ(" El archivo \u00E9T\u00E9.TXT no existe!", missing.Row(5))
      << missing.Describe();
}

TEST_F(ScannerScreens, GlyphsAreUtf8AlsoInThePlainCLocale) {
  RunOptions options = Options({});
  options.env = {"TERM=xterm", "LANG=C"};
  RunResult r = RunProgram(options);
  ASSERT_TRUE(r.exited && r.exit_code == 1) << r.Describe();
  EXPECT_EQ(RuleRow(), r.Row(3));
}

TEST_F(ScannerScreens, RedirectedStandardOutputGetsNothing) {
  Write("foo.jdt", "...a\r\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"missing"}, {"foo.jdt"}}) {
    SCOPED_TRACE(testing::Message() << args.size() << " arguments");
    RunOptions options = Options(args);
    options.stdout_path = Path("stdout.txt");
    RunResult r = RunProgram(options);
    ASSERT_TRUE(r.exited) << r.Describe();
    EXPECT_EQ("", r.stdout_text);
    EXPECT_EQ(kBannerRow, r.Row(2)) << "the screen still goes to the terminal";
  }
}

TEST_F(ScannerScreens, CursorIsHiddenDuringTheScanAndShownAfter) {
  Write("foo.jdt", "...a\r\n");
  // An unknown terminal type falls back to plain ANSI sequences.
  for (const char* term :
       {"TERM=xterm", "TERM=xterm-256color", "TERM=no-such-terminal"}) {
    SCOPED_TRACE(term);
    RunOptions options = Options({"foo.jdt"});
    options.env = {term, "LANG=C.UTF-8"};
    RunResult r = RunProgram(options);
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.Describe();
    EXPECT_TRUE(r.cursor_was_hidden);
    EXPECT_TRUE(r.cursor_visible);
    EXPECT_EQ(BarRow({37, 56}), r.Row(7));
  }
}

// Each line rewrites a progress cell; the terminal must only get changes.
TEST_F(ScannerScreens, LongScanSendsTheTerminalOnlyAFewKilobytes) {
  std::string source;
  for (int i = 0; i < 300000; ++i) source += "x\r\n";
  source += "...fin\r\n";
  Write("big.txt", source);
  RunResult r = ScanOk("big.txt");
  EXPECT_EQ(BarRow({37, 38, 39, 40, 41, 42, 43, 44, 45, 46,
                    47, 48, 49, 50, 51, 52, 53, 54, 55, 56}),
            r.Row(7));
  EXPECT_EQ(" 1 TagLines grabados!", r.Row(9));
  EXPECT_LT(r.output.size(), 8192u) << "bytes sent to the terminal";
}

// ---- No controlling terminal: the screen goes to standard error as text.

std::vector<std::string> PlainLines(std::string text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

TEST_F(ScannerScreens, WithoutTerminalTheScreenIsPlainTextOnStandardError) {
  RunOptions options = Options({});
  options.terminal = Terminal::kNone;
  RunResult usage = RunProgram(options);
  ASSERT_TRUE(usage.exited && usage.exit_code == 1) << usage.Describe();
  EXPECT_EQ("", usage.stdout_text);
  EXPECT_EQ(std::string::npos, usage.stderr_text.find('\x1b'))
      << usage.stderr_text;
  EXPECT_EQ(kUsageRows, PlainLines(usage.stderr_text));

  Write("three.txt", "abcd\r\nefgh\r\n...l\r\n");
  options = Options({"three.txt"});
  options.terminal = Terminal::kNone;
  RunResult scan = RunProgram(options);
  ASSERT_TRUE(scan.exited && scan.exit_code == 0) << scan.Describe();
  EXPECT_EQ("", scan.stdout_text);
  EXPECT_EQ(std::string::npos, scan.stderr_text.find('\x1b'))
      << scan.stderr_text;
  std::vector<std::string> lines = PlainLines(scan.stderr_text);
  std::vector<std::string> expected = IntroRows("THREE.TXT");
  expected.push_back(BarRow({37, 43, 50, 56}));
  expected.push_back("");
  expected.push_back(" 1 TagLines grabados!");
  expected.push_back("");
  ASSERT_EQ(13u, lines.size()) << scan.stderr_text;
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(expected[i], lines[i]) << "line " << i;
  EXPECT_TRUE(lines[10].starts_with(" Comienzo de busqueda:  ")) << lines[10];
  EXPECT_TRUE(lines[12].starts_with(" Duracion de busqueda:  ")) << lines[12];
  EXPECT_EQ(CollectionHeading(),
            Collection().substr(0, CollectionHeading().size()));
}

}  // namespace
}  // namespace e2e
