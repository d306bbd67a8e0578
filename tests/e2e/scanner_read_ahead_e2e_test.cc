// scanner_read_ahead_e2e_test.cc: a file bigger than the buffer is read by
// a thread ahead of the scan. A read that fails in that thread must stop
// the run as a failing read of a file read as it is scanned does: the same
// failure line and number, reported when the scan reaches those bytes.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/scanner_e2e.h"
#include "tests/support/test_files.h"

namespace e2e {
namespace {

using test_support::StracePath;

// Failure number and screen of a scan of `source` with one read of it
// failing, as strace injects it.
struct Stop {
  bool exited = false;
  int exit_code = 0;
  std::string screen;
  std::string collection;
  std::string trace;  // the thread starts, where every one was traced
};

// The read fails in `failing`, the scanned file or the collection, which
// holds `collection` at the start when that is not empty; with `failing`
// empty, the injection is made into every thread start.
Stop ScanWithFailingRead(const std::string& strace, const std::string& source,
                         const std::string& injection,
                         const std::string& failing = "foo.jdt",
                         const std::string& collection = "") {
  TempDir dir;
  Stop stop;
  if (!WriteFile(dir.File("foo.jdt"), source)) return stop;
  if (!collection.empty() && !WriteFile(dir.File(kCollectionName), collection))
    return stop;
  RunOptions options;
  // An empty `failing`: every thread start, whatever it touches, each
  // one written down.
  options.argv = {strace, "-f", "-qq", "-o", failing.empty() ? dir.File("trace") : "/dev/null"};
  if (failing.empty()) {
    options.argv.insert(options.argv.end(), {"-e", "trace=clone,clone3"});
  } else {
    options.argv.insert(options.argv.end(), {"-P", failing});
  }
  options.argv.insert(options.argv.end(), {"-e", "inject=" + injection, kScanner, "foo.jdt"});
  options.cwd = dir.path();
  options.terminal = Terminal::kNone;
  const char* asan = std::getenv("ASAN_OPTIONS");
  options.env.push_back(std::string("ASAN_OPTIONS=") +
                        (asan ? std::string(asan) + ":" : "") + "detect_leaks=0");
  RunResult r = RunProgram(options);
  stop.exited = r.exited;
  stop.exit_code = r.exit_code;
  stop.screen = r.stdout_text;
  stop.collection = ReadFile(dir.File(kCollectionName));
  stop.trace = ReadFile(dir.File("trace"));
  return stop;
}

// Checks that both runs stopped with the failure line of a failing read,
// the same line and number for both. False, with nothing more checked,
// where strace could not make the read fail.
bool StoppedAlike(const Stop& plain, const Stop& ahead) {
  EXPECT_TRUE(plain.exited && ahead.exited);
  if (!plain.exited || !ahead.exited || plain.exit_code == 0) return false;
  EXPECT_NE(255, plain.exit_code);
  EXPECT_EQ(plain.exit_code, ahead.exit_code);
  char head[32];
  std::snprintf(head, sizeof head, "Runtime error %03d at ", plain.exit_code);
  EXPECT_TRUE(plain.screen.starts_with(head)) << plain.screen;
  EXPECT_TRUE(ahead.screen.starts_with(head)) << ahead.screen;
  return true;
}

TEST(ScannerReadAhead, AReadFailingInTheThreadStopsAsAFailingReadDoes) {
  const std::string strace = StracePath();
  if (strace.empty())
    GTEST_SKIP() << "strace is not installed (scripts/setup installs it)";
  std::string small, big;
  for (int i = 0; i < 20; ++i) small += "texto\r\n... Uno " + std::to_string(i) + "\r\n";
  while (big.size() < (6u << 20)) big += std::string(100, 'x') + "\r\n... Dos\r\n";
  // The small file is read as it is scanned; the big one ahead of the scan,
  // with pread, in chunks by several threads: the second read of each
  // thread fails (strace counts them by thread), so that the first chunk
  // that fails lies behind the file's first chunk.
  Stop plain = ScanWithFailingRead(strace, small, "read:error=EIO:when=1");
  Stop ahead = ScanWithFailingRead(strace, big, "pread64:error=EIO:when=2");
  if (!StoppedAlike(plain, ahead))
    GTEST_SKIP() << "strace cannot inject here (ptrace not permitted)";
  // What the scan met before the failing bytes was stored, whole.
  EXPECT_NE(std::string::npos, ahead.collection.find("... Dos\r\n"));
  EXPECT_TRUE(ahead.collection.ends_with("\r\n"));
}

// A collection bigger than the buffer is read in chunks by a thread that
// indexes them (under a megabyte, so that every line is indexed rather than
// probed for): a read of it failing there stops the run as a failing read
// of a small collection does, and leaves the collection as it was.
TEST(ScannerReadAhead, ACollectionReadFailingInTheThreadStopsAsAFailingReadDoes) {
  const std::string strace = StracePath();
  if (strace.empty())
    GTEST_SKIP() << "strace is not installed (scripts/setup installs it)";
  const std::string source = "texto\r\n... Nueva\r\n";
  std::string small, big;
  for (int i = 0; i < 20; ++i) small += "... Vieja " + std::to_string(i) + "\r\n";
  for (int i = 0; big.size() < (900u << 10); ++i) big += "... Vieja " + std::to_string(i) + "\r\n";
  Stop plain = ScanWithFailingRead(strace, source, "read:error=EIO:when=1", kCollectionName, small);
  Stop ahead = ScanWithFailingRead(strace, source, "pread64:error=EIO:when=2", kCollectionName, big);
  if (!StoppedAlike(plain, ahead))
    GTEST_SKIP() << "strace cannot inject here (ptrace not permitted)";
  EXPECT_EQ(small, plain.collection);
  EXPECT_TRUE(ahead.collection == big) << "collection changed";
}

// A big collection is read in parts, each by a thread, both when a run
// with one tag line probes it and when a run with many indexes it whole: a
// read failing in one of those threads stops the run as a failing read of
// a small collection does, and leaves the collection as it was.
TEST(ScannerReadAhead, ACollectionReadFailingInAPartStopsAsAFailingReadDoes) {
  const std::string strace = StracePath();
  if (strace.empty())
    GTEST_SKIP() << "strace is not installed (scripts/setup installs it)";
  // Enough batches to come that probing for each would cost more than one
  // index of every line.
  std::string many;
  for (int i = 0; i < 1200; ++i) many += "texto\r\n... Nueva " + std::to_string(i) + "\r\n";
  struct Case {
    const char* what;
    std::string source;
  };
  const Case cases[] = {{"probing", "texto\r\n... Nueva\r\n"}, {"indexing", many}};
  std::string small, big;
  for (int i = 0; i < 20; ++i) small += "... Vieja " + std::to_string(i) + "\r\n";
  for (int i = 0; big.size() < (9u << 20); ++i) big += "... Vieja " + std::to_string(i) + "\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Stop plain = ScanWithFailingRead(strace, c.source, "read:error=EIO:when=1", kCollectionName, small);
    Stop parts = ScanWithFailingRead(strace, c.source, "pread64:error=EIO:when=3", kCollectionName, big);
    if (!StoppedAlike(plain, parts))
      GTEST_SKIP() << "strace cannot inject here (ptrace not permitted)";
    EXPECT_TRUE(parts.collection == big) << "collection changed";
  }
}

// Where no thread can be had (the system refuses every one, as a full
// process table or a pids limit does), every place that would start one
// does its work on the main thread and the run ends as it does with its
// threads: a big file read ahead of the scan, a collection read by one
// thread into its index, a big collection probed or indexed in parts, and
// the index's table of more than a quarter of a million lines laid out.
TEST(ScannerReadAhead, WithNoThreadToBeHadEveryRunEndsAsWithItsThreads) {
  const std::string strace = StracePath();
  if (strace.empty())
    GTEST_SKIP() << "strace is not installed (scripts/setup installs it)";
  std::string few = "texto\r\n... Vieja 7\r\n... Nueva\r\n", many, big_source;
  for (int i = 0; i < 1200; ++i) many += "texto\r\n... Nueva " + std::to_string(i) + "\r\n";
  many += "... Vieja 7\r\n";
  for (int i = 0; big_source.size() < (2u << 20); ++i)
    big_source += std::string(100, 'x') + "\r\n... Dos " + std::to_string(i % 5000) + "\r\n";
  std::string medium, big;
  for (int i = 0; medium.size() < (600u << 10); ++i) medium += "... Vieja " + std::to_string(i) + "\r\n";
  for (int i = 0; big.size() < (9u << 20); ++i) big += "... Vieja " + std::to_string(i) + "\r\n";
  struct Case {
    const char* what;
    const std::string& source;
    const std::string& collection;
  };
  const Case cases[] = {
      {"a source read ahead", big_source, few},
      {"a collection read ahead", many, medium},
      {"a collection probed in parts", few, big},
      {"a collection indexed in parts, its table laid out", many, big},
  };
  const std::string refused = "clone3,clone:error=EAGAIN";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Stop threads = ScanWithFailingRead(strace, c.source, refused + ":when=65535", "",
                                       c.collection);
    Stop alone = ScanWithFailingRead(strace, c.source, refused, "", c.collection);
    ASSERT_TRUE(threads.exited && alone.exited);
    if (alone.trace.find("EAGAIN") == std::string::npos)
      GTEST_SKIP() << "strace cannot inject here (ptrace not permitted)";
    // Only the run with no thread was refused one, and it asked.
    EXPECT_EQ(std::string::npos, threads.trace.find("INJECTED")) << threads.trace;
    EXPECT_NE(std::string::npos, alone.trace.find("(INJECTED)")) << alone.trace;
    EXPECT_EQ(0, threads.exit_code) << threads.screen;
    EXPECT_EQ(0, alone.exit_code) << alone.screen;
    NormalizeStamps(threads.collection);
    NormalizeStamps(alone.collection);
    EXPECT_TRUE(alone.collection == threads.collection) << "collections differ";
    EXPECT_TRUE(alone.collection.starts_with(c.collection));
    EXPECT_GT(alone.collection.size(), c.collection.size() + 30);
    // The line the collection holds was not stored again.
    EXPECT_EQ(std::string::npos, alone.collection.find("... Vieja 7\r\n", c.collection.size()));
  }
}

// An address space too small for a thread's stack (ulimit -v of 20 MB) is
// another way of having no thread: the scan of a big file, which would be
// read ahead by one, reads as it goes and stores what it stores with it.
TEST(ScannerReadAhead, WithNoRoomForAThreadsStackTheScanReadsAsItGoes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit in 20 MB";
#endif
  std::string source;
  for (int i = 0; source.size() < (2u << 20); ++i)
    source += std::string(100, 'x') + "\r\n... Dos " + std::to_string(i % 5000) + "\r\n";
  std::string collections[2];
  for (int limited = 0; limited < 2; ++limited) {
    TempDir dir;
    ASSERT_TRUE(WriteFile(dir.File("foo.jdt"), source));
    RunOptions options;
    const std::string limit = limited ? "ulimit -v 20000 && " : "";
    options.argv = {"/bin/sh", "-c", limit + "exec \"$0\" foo.jdt", kScanner};
    options.cwd = dir.path();
    options.terminal = Terminal::kNone;
    RunResult r = RunProgram(options);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(0, r.exit_code) << (limited ? "limited: " : "") << r.stdout_text;
    collections[limited] = ReadFile(dir.File(kCollectionName));
    NormalizeStamps(collections[limited]);
  }
  EXPECT_GT(collections[0].size(), 5000u * 10);
  EXPECT_TRUE(collections[0] == collections[1]) << "collections differ";
}

}  // namespace
}  // namespace e2e
