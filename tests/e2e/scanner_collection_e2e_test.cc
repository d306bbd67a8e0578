// scanner_collection_e2e_test.cc: what MOVRISKA.EXE leaves in PESQUIN.TXT,
// byte for byte, over one run and over several, on the lines it picks.
#include <sys/resource.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/e2e/scanner_e2e.h"

namespace e2e {
namespace {

std::string Records(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

class ScannerCollection : public ScannerTest {
 protected:
  // The collection with the run stamps replaced by placeholders; fails the
  // test unless exactly `runs` stamps of the right shape are in it.
  std::string NormalizedCollection(int runs) const {
    std::string bytes = Collection();
    EXPECT_EQ(runs, NormalizeStamps(bytes))
        << "run headers with a well-formed stamp";
    return bytes;
  }
  void ExpectCount(const RunResult& r, int count) const {
    int row = ResultRow(r);
    ASSERT_NE(0, row) << r.Describe();
    EXPECT_EQ(std::string(" ").append(std::to_string(count)).append(" TagLines grabados!"),
              r.Row(row));
  }
};

TEST_F(ScannerCollection, FirstRunCreatesTheCollectionWithItsHeading) {
  Write("foo.jdt", "Hola\r\n...Primer tag\r\nChau\r\n ...Segundo tag\r\n");
  RunResult r = ScanOk("foo.jdt");
  ExpectCount(r, 2);
  const std::string expected =
      "\r\n" + std::string(23, ' ') + "Varnobelquist v2.0 by Oskavrindel\r\n" +
      std::string(23, ' ') + std::string(33, '\xCD') + "\r\n" +
      "\r\nDD/MM/YYYY - HH:MM:SS - Scaned File: FOO.JDT\r\n\r\n" +
      "...Primer tag\r\n ...Segundo tag\r\n";
  EXPECT_EQ(expected, NormalizedCollection(1));
}

// Which lines a run stores, for sources that exercise the line rules.
TEST_F(ScannerCollection, StoresTheTagLinesOfTheSource) {
  struct Case {
    const char* what;
    std::string source;
    std::vector<std::string> stored;
  };
  const std::string long_tag = "..." + std::string(100, 'x');
  const Case cases[] = {
      {"first ... at the first or second byte only",
       "...a\r\n ...b\r\n  ...c\r\nx...d\r\nxy...e\r\nno dots\r\n..\r\n",
       {"...a", " ...b", "x...d"}},
      {"the first ... decides", "a..b...c\r\n....d\r\n", {"....d"}},
      {"lone CR ends lines", "...a\r...b\rtext\r", {"...a", "...b"}},
      {"lone LF is part of the line", "...a\n...b\n", {"...a\n...b\n"}},
      {"a long line counts by its first 80 bytes",
       long_tag + "\r\n",
       {long_tag.substr(0, 80)}},
      {"lines behind a 0x1A are read",
       "...a\r\n\x1A...b\r\n",
       {"...a", "...b"}},
      {"a run of 0x1A and no final line end",
       "...a\x1A\x1A\x1A...b\r\n...c",
       {"...a", "...b", "...c"}},
      {"a 0x1A as the last byte", "...a\r\n\x1A", {"...a"}},
      {"a line twice in one run is stored once",
       "...a\r\n...b\r\n...a\r\n...b\r\n",
       {"...a", "...b"}},
      {"every byte counts",
       "...a\r\n...a \r\n...A\r\n",
       {"...a", "...a ", "...A"}},
      {"no tag lines", "just text\r\nmore\r\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(Path(kCollectionName).c_str());
    Write("case.txt", c.source);
    RunResult r = ScanOk("case.txt");
    ExpectCount(r, static_cast<int>(c.stored.size()));
    const std::string expected = CollectionHeading() + ModelHeader("CASE.TXT") +
                                 "\r\n" + Records(c.stored);
    EXPECT_EQ(expected, NormalizedCollection(1));
    CollectionModel
        model;  // the shared model must agree, or later tests mislead
    model.Scan(c.source, "CASE.TXT");
    EXPECT_EQ(expected, model.bytes());
  }
}

TEST_F(ScannerCollection, LinesStoredByEarlierRunsAreNotStoredAgain) {
  Write("one.txt", "...a\r\n...b\r\n");
  Write("two.txt", "...b\r\n...c\r\n...a\r\n");
  ExpectCount(ScanOk("one.txt"), 2);
  ExpectCount(ScanOk("one.txt"), 0);  // only its run header is added
  ExpectCount(ScanOk("two.txt"), 1);
  const std::string expected =
      CollectionHeading() + ModelHeader("ONE.TXT") + "\r\n" +
      Records({"...a", "...b"}) + ModelHeader("ONE.TXT") + "\r\n" +
      ModelHeader("TWO.TXT") + "\r\n" + Records({"...c"});
  EXPECT_EQ(expected, NormalizedCollection(3));
}

// The header is cut at 80 bytes: CR LF, 10 + 3 + 8 bytes of stamp,
// " - Scaned File: " and the name make 39 + name, then CR LF.
TEST_F(ScannerCollection, RunHeaderIsCutAtEightyBytes) {
  const std::string stamp = "\r\nDD/MM/YYYY - HH:MM:SS - Scaned File: ";
  for (int length : {40, 41, 45}) {
    SCOPED_TRACE(testing::Message() << "name of " << length);
    std::remove(Path(kCollectionName).c_str());
    const std::string name = std::string(length - 4, 'q') + ".jdt";
    const std::string shown = std::string(length - 4, 'Q') + ".JDT";
    Write(name, "...tag\r\n");
    RunResult r = ScanOk(name);
    ExpectCount(r, 1);
    std::string record;
    if (length == 40)
      record = stamp + shown + "\r" + "\r\n";  // the final LF is cut
    if (length == 41)
      record = stamp + shown + "\r\n";  // the final CR LF is cut
    if (length == 45) record = stamp + shown.substr(0, 41) + "\r\n";
    EXPECT_EQ(CollectionHeading() + record + "...tag\r\n",
              NormalizedCollection(1));
  }
}

// Collections that users keep by hand, or that another program left.
TEST_F(ScannerCollection, MergesIntoExistingCollections) {
  std::string filler;
  for (int i = 0; i < 10; ++i)
    filler += "filler line number " + std::to_string(10 + i) + "\r\n";
  ASSERT_GT(filler.size(), 128u);
  const std::string long_line = "..." + std::string(90, 'z');
  struct Case {
    const char* what;
    std::string existing;
    std::string source;
    std::string kept;                   // what stays of the existing bytes
    std::string expected_after_header;  // the records after the run header
    int count;
  };
  const std::string h = CollectionHeading();
  const Case cases[] = {
      {"a trailing 0x1A is replaced by the new records", h + "...old\r\n\x1A",
       "...new\r\n...old\r\n", h + "...old\r\n", "...new\r\n", 1},
      {"a 0x1A far from the end hides what follows it from the reread",
       h + "...a\r\n\x1A...b\r\n" + filler, "...a\r\n...b\r\n",
       h + "...a\r\n\x1A...b\r\n" + filler, "...b\r\n", 1},
      {"a file without heading gets none", "...x\r\n", "...x\r\n...y\r\n",
       "...x\r\n", "...y\r\n", 1},
      {"a last line without line end still matches", h + "...x", "...x\r\n",
       h + "...x", "", 0},
      {"a stored line over 80 bytes never matches", h + long_line + "\r\n",
       long_line + "\r\n", h + long_line + "\r\n",
       long_line.substr(0, 80) + "\r\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write(kCollectionName, c.existing);
    Write("in.txt", c.source);
    RunResult r = ScanOk("in.txt");
    ExpectCount(r, c.count);
    const std::string expected =
        c.kept + ModelHeader("IN.TXT") + "\r\n" + c.expected_after_header;
    EXPECT_EQ(expected, NormalizedCollection(1));
    CollectionModel model(c.existing);
    EXPECT_EQ(c.count, model.Scan(c.source, "IN.TXT"));
    EXPECT_EQ(expected, model.bytes());
  }
}

// More tag lines than one batch holds: the first flush comes with the 99th.
TEST_F(ScannerCollection, ManyTagLinesAcrossSeveralBatches) {
  std::string source;
  for (int i = 0; i < 350; ++i) {
    source += "...tag " + std::to_string(i % 250) + "\r\n";
    if (i % 7 == 0) source += "text between\r\n";
  }
  Write("many.txt", source);
  Write("more.txt", "...tag 5\r\n...tag 400\r\n");
  CollectionModel model;
  EXPECT_EQ(250, model.Scan(source, "MANY.TXT"));
  EXPECT_EQ(1, model.Scan("...tag 5\r\n...tag 400\r\n", "MORE.TXT"));
  ExpectCount(ScanOk("many.txt"), 250);
  ExpectCount(ScanOk("more.txt"), 1);
  EXPECT_EQ(model.bytes(), NormalizedCollection(2));
}

// A batch's records go to the file in one write. Where the system takes
// only part of it (here a file-size limit inside the batch's third record),
// the file is cut back to the last whole record that got in and the run
// stops with failure 101: the records before it stay, none is left cut.
TEST_F(ScannerCollection, ABatchTakenInPartIsCutBackToItsLastWholeRecord) {
  const std::string old = CollectionHeading() + "... Vieja\r\n";
  const std::string source = "... Primera\r\n... Segunda\r\n... Tercera\r\n";
  CollectionModel model(old);
  model.Merge(ModelHeader("FOO.JDT"));
  model.Merge("... Primera");
  const std::size_t whole = model.bytes().size() + std::string("... Segunda\r\n").size();
  for (std::size_t extra : {std::size_t{0}, std::size_t{5}}) {
    SCOPED_TRACE("limit " + std::to_string(extra) + " bytes into the third record");
    Write(kCollectionName, old);
    Write("foo.jdt", source);
    RunOptions options = Options({"foo.jdt"});
    options.terminal = Terminal::kNone;
    const rlim_t limit = whole + extra;
    options.child_setup = FileSizeLimit(limit);
    RunResult r = RunProgram(options);
    ASSERT_TRUE(r.exited) << r.Describe();
    EXPECT_EQ(101, r.exit_code);
    EXPECT_TRUE(r.stdout_text.starts_with("Runtime error 101 at ")) << r.stdout_text;
    std::string kept = Collection();
    NormalizeStamps(kept);
    model = CollectionModel(old);
    model.Merge(ModelHeader("FOO.JDT"));
    model.Merge("... Primera");
    model.Merge("... Segunda");
    EXPECT_EQ(model.bytes(), kept);
  }
}

}  // namespace
}  // namespace e2e
