// scanner_held_records_e2e_test.cc: MOVRISKA.EXE ended by a signal while
// it holds the records of ended batches for one larger write. The run is
// held (through the preloaded shim) at a look at the collection's name
// made after its header went in, when some batches have ended and their
// records wait, and the signal comes there: the collection must then hold
// exactly the records of the ended batches, whole, or, killed outright,
// only what was stored before, which the next run completes.
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/holds.h"
#include "tests/e2e/scanner_e2e.h"

namespace e2e {
namespace {

// Bytes typed on the terminal, or (`signal` not 0, nothing typed) a
// signal sent to the held scanner.
struct Sent {
  std::string bytes;
  int signal = 0;
};

std::string Tag(int n) {
  char text[24];
  std::snprintf(text, sizeof text, "... Frase %05d", n);
  return text;
}

// The tag lines the run stored behind the collection it started with and
// its header: their number, or -1 where the bytes are not the start of
// what the run stores.
int StoredTags(const std::string& old, std::string kept) {
  NormalizeStamps(kept);
  std::string expected = old + ModelHeader("FOO.JDT") + "\r\n";
  if (kept.size() < expected.size() || kept.compare(0, expected.size(), expected) != 0)
    return -1;
  int n = 0;
  while (kept.size() > expected.size()) {
    expected += Tag(n) + "\r\n";
    if (kept.compare(0, expected.size(), expected.substr(0, std::min(kept.size(), expected.size()))) != 0 ||
        kept.size() < expected.size())
      return -1;
    ++n;
  }
  return n;
}

class ScannerHeldRecords : public ScannerTest {
 protected:
  static constexpr int kTags = 5000;  // 51 batches of 100 slots, the header in the first

  void SetUp() override {
    old_ = CollectionHeading() + "... Vieja\r\n";
    Write(kCollectionName, old_);
    std::string source;
    for (int i = 0; i < kTags; ++i) source += "Texto\r\n" + Tag(i) + "\r\n";
    Write("foo.jdt", source);
  }

  // Options for a run held at each look at the collection's name, let go
  // on until one comes after the run's header is in the file: then `sent`
  // is sent.
  RunOptions HeldAtALookAfterTheHeader(Sent sent) {
    Input input;
    input.bytes = sent.bytes;
    RunOptions options = Options({"foo.jdt"});
    std::vector<std::string> points(12, "MOVRISKA.EXE:fstatat:" + kCollectionName);
    holds_ = Holds::Make(points);
    holds_->AddTo(options);
    auto holds = holds_;
    auto k = std::make_shared<int>(0);
    const std::string collection = Path(kCollectionName);
    const std::size_t old_size = old_.size();
    const int signal = sent.signal;
    input.when = [holds, k, collection, old_size, signal](const Screen&) {
      if (!holds->Held(*k)) return false;
      struct stat st;
      if (::stat(collection.c_str(), &st) == 0 && static_cast<std::size_t>(st.st_size) > old_size)
        return signal == 0 || ::kill(holds->Holder(*k), signal) == 0;
      holds->Release(*k);
      ++*k;
      return false;
    };
    options.input = input;
    return options;
  }

  std::string old_;
  std::shared_ptr<Holds> holds_;
};

// SIGTERM and SIGHUP end the run by that signal, Ctrl-C on a terminal drawn
// with moves with 255, each from its handler: the records of every batch
// that ended are in, whole, nothing of the batch under way.
TEST_F(ScannerHeldRecords, ASignalsWayOutStoresTheEndedBatchesWhole) {
  struct Case {
    const char* what;
    Sent sent;
    int exit_code;  // -1: ended by `signal`
    int signal;
  };
  const Case cases[] = {
      {"SIGTERM", Sent{"", SIGTERM}, -1, SIGTERM},
      {"SIGHUP", Sent{"", SIGHUP}, -1, SIGHUP},
      {"Ctrl-C", Sent{"\x03"}, 255, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write(kCollectionName, old_);
    RunResult r = RunProgram(HeldAtALookAfterTheHeader(c.sent));
    ASSERT_TRUE(r.input_sent) << r.Describe();
    if (c.exit_code >= 0) {
      ASSERT_TRUE(r.exited) << r.Describe();
      EXPECT_EQ(c.exit_code, r.exit_code);
    } else {
      ASSERT_FALSE(r.exited) << r.Describe();
      EXPECT_EQ(c.signal, r.signal);
    }
    const int stored = StoredTags(old_, Collection());
    // Batches of 100 slots, the first holding the header: whole batches,
    // at least the first, not all.
    EXPECT_GE(stored, 99) << "the ended batches' records were lost";
    EXPECT_EQ(0, (stored + 1) % 100) << stored << " tag lines: not whole batches";
    EXPECT_LT(stored, kTags);
  }
}

// A write the disk takes only in part (a file size limit) is cut back to
// the last whole record.
TEST_F(ScannerHeldRecords, AHandlersWriteTakenInPartIsCutBackToWholeRecords) {
  RunOptions options = HeldAtALookAfterTheHeader(Sent{"", SIGTERM});
  const std::size_t limit = old_.size() + ModelHeader("FOO.JDT").size() + 2 + 1000;
  options.child_setup = FileSizeLimit(limit);
  RunResult r = RunProgram(options);
  ASSERT_TRUE(r.input_sent) << r.Describe();
  ASSERT_FALSE(r.exited) << r.Describe();
  EXPECT_EQ(SIGTERM, r.signal);
  const std::string kept = Collection();
  const int stored = StoredTags(old_, kept);
  EXPECT_GT(stored, 0) << "nothing of the write went in";
  EXPECT_LE(kept.size(), limit);
  EXPECT_GT(kept.size() + Tag(0).size() + 2, limit) << "cut back further than the last whole record";
}

// kill -9 loses what is held, never a record stored before; the next run
// stores it.
TEST_F(ScannerHeldRecords, AKillLosesOnlyHeldRecordsAndTheNextRunStoresThem) {
  RunResult r = RunProgram(HeldAtALookAfterTheHeader(Sent{"", SIGKILL}));
  ASSERT_TRUE(r.input_sent) << r.Describe();
  ASSERT_FALSE(r.exited) << r.Describe();
  EXPECT_EQ(SIGKILL, r.signal);
  std::string kept = Collection();
  EXPECT_EQ(0, StoredTags(old_, kept)) << "only the header was stored";

  ScanOk("foo.jdt");
  CollectionModel model(kept);
  std::string source = Read("foo.jdt");
  model.Scan(source, "FOO.JDT");
  std::string after = Collection();
  NormalizeStamps(after);
  std::string expected = model.bytes();
  NormalizeStamps(expected);
  EXPECT_EQ(expected, after);
}

// Another program appends to the collection, without the lock, while the
// run holds records: at the run's end they are merged again against the
// file as it is then, so a held line the other program stored is not
// stored twice, and the count shown is of what the run really appended.
TEST_F(ScannerHeldRecords, HeldRecordsAreMergedAgainIntoAFileChangedMeanwhile) {
  RunOptions options = Options({"foo.jdt"});
  std::vector<std::string> points(12, "MOVRISKA.EXE:fstatat:" + kCollectionName);
  auto holds = Holds::Make(points);
  holds->AddTo(options);
  const std::string collection = Path(kCollectionName);
  const std::size_t old_size = old_.size();
  const std::string other = Tag(5) + "\r\n... Ajena\r\n";
  auto k = std::make_shared<int>(0);
  Input change;
  change.when = [holds, k, collection, old_size, other](const Screen&) {
    if (!holds->Held(*k)) return false;
    struct stat st;
    const bool header_in = ::stat(collection.c_str(), &st) == 0 &&
                           static_cast<std::size_t>(st.st_size) > old_size;
    if (header_in) {
      std::FILE* f = std::fopen(collection.c_str(), "ab");
      if (f == nullptr) return false;
      std::fputs(other.c_str(), f);
      std::fclose(f);
      // Every look from here on goes through.
      for (int j = *k; j < 12; ++j) holds->Release(j);
      return true;
    }
    holds->Release(*k);
    ++*k;
    return false;
  };
  options.input = change;
  RunResult r = RunProgram(options);
  ASSERT_TRUE(r.input_sent) << r.Describe();
  ASSERT_TRUE(r.exited && r.exit_code == 0) << r.Describe();
  CollectionModel model(old_ + ModelHeader("FOO.JDT") + "\r\n" + other);
  int stored = 0;
  for (int i = 0; i < kTags; ++i) stored += model.Merge(Tag(i));
  std::string actual = Collection();
  NormalizeStamps(actual);
  EXPECT_EQ(model.bytes(), actual);
  EXPECT_EQ(kTags - 1, stored);
  const int row = ResultRow(r);
  ASSERT_NE(0, row) << r.Describe();
  std::string shown = " ";
  shown.append(std::to_string(stored)).append(" TagLines grabados!");
  EXPECT_EQ(shown, r.Row(row));
}

}  // namespace
}  // namespace e2e
