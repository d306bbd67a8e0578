// scanner_outside_change_e2e_test.cc: MOVRISKA.EXE and a program that
// changes PESQUIN.TXT without taking the lock, at chosen moments of a run:
// a preloaded library holds the scanner at a read or a write of the file
// until the test has made its change.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/scanner_e2e.h"
#include "tests/e2e/spawn.h"

namespace e2e {
namespace {

std::string Tag(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "... t%04d", n);
  return text;
}

// The run's records, batch by batch: the header and 99 lines; those 99
// lines again and one of them once more, a batch that writes nothing; 100
// new lines; then the first batch's 99 lines again and one line of no
// earlier batch. The header, holding a line end, is written at once, on
// its own.
std::vector<std::string> RunRecords() {
  std::vector<std::string> records = {ModelHeader("FOO.JDT")};
  for (int i = 0; i < 99; ++i) records.push_back(Tag(i));
  for (int i = 0; i < 100; ++i) records.push_back(Tag(i % 99));
  for (int i = 99; i < 199; ++i) records.push_back(Tag(i));
  for (int i = 0; i < 99; ++i) records.push_back(Tag(i));
  records.push_back(Tag(250));
  return records;
}

std::string AsanOptions() {
  const char* asan = std::getenv("ASAN_OPTIONS");
  return (asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0:detect_leaks=0";
}

// Another program appends a line the run's last batch holds, or empties
// the file, while the run is held: during the first batch's read (its end
// found, nothing written yet), inside the first batch (its header written,
// the rest not yet), right after the first batch's write (the next batch
// writes nothing), or during the third batch (checked, not yet written).
// Each change is seen: the line is stored once, the first batch's lines
// emptied away are stored again by the next batch that holds them, and the
// emptied file has its heading first.
TEST(ScannerOutsideChange, AChangeWithoutTheLockAtAnyMomentOfABatchIsSeen) {
  struct Window {
    const char* what;
    const char* hold_on;
    std::size_t records_before;  // the run's records the change comes after
  };
  const Window windows[] = {
      {"during the first batch's read", "at-end:1", 0},
      {"inside the first batch", "after-write:1", 1},
      {"right after the first batch's write", "after-write:2", 100},
      {"during the third batch", "before-write:3", 200},
  };
  struct Change {
    const char* what;
    bool empties;
  };
  const Change changes[] = {{"an append", false}, {"emptying", true}};
  const std::vector<std::string> records = RunRecords();
  const std::string old = CollectionHeading() + "... Vieja\r\n";
  std::string source;
  for (std::size_t k = 1; k < records.size(); ++k) source += "x\r\n" + records[k] + "\r\n";
  for (const Window& window : windows) {
    for (const Change& change : changes) {
      SCOPED_TRACE(std::string(change.what) + " " + window.what);
      TempDir dir, hold;
      const std::string collection = dir.File(kCollectionName);
      ASSERT_TRUE(WriteFile(collection, old));
      ASSERT_TRUE(WriteFile(dir.File("foo.jdt"), source));
      const std::string hold_dir = hold.path();
      const std::string hold_on = window.hold_on;
      Spawned run = Spawn({kScanner, "foo.jdt"}, dir.path(), hold.File("out"), hold.File("err"),
                          [hold_dir, hold_on] {
                            ::setenv("LD_PRELOAD", COLLECTION_SHIM, 1);
                            ::setenv("ASAN_OPTIONS", AsanOptions().c_str(), 1);
                            ::setenv("MOVRI_SHIM_HOLD_DIR", hold_dir.c_str(), 1);
                            ::setenv("MOVRI_SHIM_HOLD_ON", hold_on.c_str(), 1);
                            // Each batch written as it ends, the file
                            // looked at before each, as the windows count.
                            ::setenv("MOVRI_SHIM_HELD_BYTES", "0", 1);
                          });
      const bool held = WaitForFile(hold.File("held"), std::chrono::seconds(20));
      if (held) {
        if (change.empties) {
          EXPECT_TRUE(WriteFile(collection, ""));
        } else {
          std::FILE* f = std::fopen(collection.c_str(), "ab");
          ASSERT_NE(nullptr, f);
          std::fputs((Tag(250) + "\r\n").c_str(), f);
          std::fclose(f);
        }
      }
      ASSERT_TRUE(WriteFile(hold.File("go"), ""));
      int status = WaitFor(run, std::chrono::seconds(30));
      ASSERT_TRUE(held) << "the run was never held";
      ASSERT_EQ(0, ExitCodeOf(status)) << ReadFile(hold.File("out"));

      CollectionModel model(old);
      for (std::size_t k = 0; k < window.records_before; ++k) model.Merge(records[k]);
      model = CollectionModel(change.empties ? CollectionHeading()
                                             : model.bytes() + Tag(250) + "\r\n");
      for (std::size_t k = window.records_before; k < records.size(); ++k)
        model.Merge(records[k]);
      std::string actual = ReadFile(collection);
      NormalizeStamps(actual);
      EXPECT_EQ(model.bytes(), actual);
    }
  }
}

}  // namespace
}  // namespace e2e
