// scanner_lock_e2e_test.cc: MOVRISKA.EXE and the collection's lock and
// creation, provoked for real: many runs at once on file systems without
// unnamed files or links (a preloaded library makes those calls fail), the
// collection renamed away inside a run, a lock someone else holds, signals
// and Ctrl-C while waiting, a lock call that keeps being interrupted, and
// too few descriptors.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/others.h"
#include "tests/e2e/proc_state.h"
#include "tests/e2e/scanner_e2e.h"
#include "tests/e2e/spawn.h"
#include "tests/support/test_files.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr auto kRunLimit = std::chrono::seconds(60);

// What a preloaded library needs of a sanitized build: not to insist on
// coming first; and no leak check under a tracer.
std::string AsanOptions() {
  const char* asan = std::getenv("ASAN_OPTIONS");
  return (asan ? std::string(asan) + ":" : "") +
         "verify_asan_link_order=0:detect_leaks=0";
}

// Sets the environment of a child: the shim preloaded with its settings.
std::function<void()> WithShim(std::vector<std::string> settings) {
  return [settings] {
    ::setenv("LD_PRELOAD", COLLECTION_SHIM, 1);
    ::setenv("ASAN_OPTIONS", AsanOptions().c_str(), 1);
    for (const std::string& s : settings) {
      std::size_t eq = s.find('=');
      ::setenv(s.substr(0, eq).c_str(), s.substr(eq + 1).c_str(), 1);
    }
  };
}

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// The collection that whole runs, one after the other in the order their
// headers stand in `actual`, give from `start`; `actual` is normalized.
std::string RunsInTheirOrder(CollectionModel start, const std::string& actual,
                             const std::map<std::string, std::string>& sources) {
  std::vector<std::pair<std::size_t, std::string>> order;
  for (const auto& [name, source] : sources) {
    std::size_t at = actual.find("Scaned File: " + Upper(name) + "\r\n");
    if (at == std::string::npos) return "no header for " + name;
    order.emplace_back(at, name);
  }
  std::sort(order.begin(), order.end());
  for (const auto& [at, name] : order) start.Scan(sources.at(name), Upper(name));
  return start.bytes();
}

// Runs that start together in an empty directory leave exactly one heading
// at the top and the runs whole, one after the other, on every kind of file
// system: with unnamed files, without them (the heading's file is named
// and linked), without links (renamed without replacing), and with no way
// to name a file whole (created empty; the lock holder that finds it empty
// writes the heading). A pause after each exclusive create holds the race
// open. Nothing is left behind but the collection.
TEST(ScannerLock, RunsStartingTogetherLeaveOneHeadingAndWholeRuns) {
  struct Case {
    const char* what;
    std::vector<std::string> shim;
  };
  const Case cases[] = {
      {"unnamed files", {}},
      {"no unnamed files", {"MOVRI_SHIM_NO_TMPFILE=1"}},
      {"no unnamed files, no links",
       {"MOVRI_SHIM_NO_TMPFILE=1", "MOVRI_SHIM_NO_LINK=1"}},
      {"no way to name a file whole",
       {"MOVRI_SHIM_NO_TMPFILE=1", "MOVRI_SHIM_NO_LINK=1",
        "MOVRI_SHIM_NO_RENAME=1"}},
  };
  constexpr int kRuns = 16;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir, logs;
    std::map<std::string, std::string> sources;
    for (int run = 0; run < kRuns; ++run) {
      std::string name = "m" + std::to_string(run) + ".jdt";
      std::string source;
      // Two batches each, so that runs taking turns batch by batch would
      // show; lines of their own and lines they share.
      for (int i = 0; i < 150; ++i) {
        source += i % 2 ? "... Propia " + std::to_string(run) + " " + std::to_string(i) + "\r\n"
                        : "... Comun " + std::to_string(i) + "\r\n";
      }
      sources[name] = source;
      ASSERT_TRUE(WriteFile(dir.File(name), source));
    }
    std::vector<std::string> shim = c.shim;
    shim.push_back("MOVRI_SHIM_PAUSE_MS=100");
    std::vector<Spawned> runs;
    for (const auto& [name, source] : sources) {
      runs.push_back(Spawn({kScanner, name}, dir.path(), logs.File(name + ".out"),
                           logs.File(name + ".err"), WithShim(shim)));
    }
    for (const Spawned& run : runs) EXPECT_EQ(0, ExitCodeOf(WaitFor(run, kRunLimit)));
    std::string actual = ReadFile(dir.File(kCollectionName));
    EXPECT_EQ(kRuns, NormalizeStamps(actual));
    EXPECT_EQ(RunsInTheirOrder(CollectionModel(), actual, sources), actual);
    int entries = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      (void)entry;
      ++entries;
    }
    EXPECT_EQ(kRuns + 1, entries) << "a temporary file was left behind";
  }
}

// The collection replaced while a run is under way (an editor's save, a
// rename over it), held between the run's first and second batch: the rest
// of the run merges against the file that is there now and stores its lines
// in it. A FIFO or a link to /dev/zero renamed over it instead can neither
// block the run nor make it spin: it stops with failure 5 at once.
TEST(ScannerLock, ACollectionReplacedDuringARunGetsTheRestOfTheRun) {
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> make;  // the replacement
    int exit_code;
  };
  const std::string fresh = CollectionHeading() + "... Otra\r\n";
  const Case cases[] = {
      {"a new file", [&](const std::string& path) { ASSERT_TRUE(WriteFile(path, fresh)); }, 0},
      {"a FIFO", [](const std::string& path) { ASSERT_EQ(0, ::mkfifo(path.c_str(), 0666)); }, 5},
      {"a link to /dev/zero",
       [](const std::string& path) { ASSERT_EQ(0, ::symlink("/dev/zero", path.c_str())); }, 5},
  };
  std::string old = CollectionHeading(), source;
  for (int i = 0; i < 250; ++i) {
    old += "... Linea " + std::to_string(i) + "\r\n";
    source += "Texto\r\n... Linea " + std::to_string(i) + "\r\n";
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir, hold;
    ASSERT_TRUE(WriteFile(dir.File(kCollectionName), old));
    ASSERT_TRUE(WriteFile(dir.File("foo.jdt"), source));
    // The first write is the first batch's: only its header is new.
    Spawned run = Spawn({kScanner, "foo.jdt"}, dir.path(), hold.File("out"), hold.File("err"),
                        WithShim({"MOVRI_SHIM_HOLD_DIR=" + hold.path(),
                                  // Each batch written as it ends, the file
                                  // looked at before each.
                                  "MOVRI_SHIM_HELD_BYTES=0"}));
    ASSERT_TRUE(WaitForFile(hold.File("written"), std::chrono::seconds(20)));
    c.make(dir.File("new"));
    ASSERT_EQ(0, ::rename(dir.File("new").c_str(), dir.File(kCollectionName).c_str()));
    ASSERT_TRUE(WriteFile(hold.File("go"), ""));
    int status = WaitFor(run, std::chrono::seconds(20));
    ASSERT_NE(-1, status) << "the run blocked or spun";
    EXPECT_EQ(c.exit_code, ExitCodeOf(status));
    if (c.exit_code != 0) {
      EXPECT_TRUE(ReadFile(hold.File("out")).starts_with("Runtime error 005 at "));
      continue;
    }
    CollectionModel model(fresh);
    for (int i = 99; i < 250; ++i) model.Merge("... Linea " + std::to_string(i));
    EXPECT_EQ(model.bytes(), ReadFile(dir.File(kCollectionName)));
    EXPECT_NE(std::string::npos, ReadFile(hold.File("err")).find(" 151 TagLines grabados!"));
  }
}

// A lock someone else holds is announced after about a second, naming the
// holder: on standard error with no terminal, in the empty row above the
// bar on a terminal. The run goes on when the lock is let go; with no
// terminal it waits three minutes at most (time sped up here) and then
// stops with failure 33, the collection untouched.
TEST(ScannerLock, ALockHeldBySomeoneElseIsAnnouncedAndBounded) {
  if (::access("/usr/bin/flock", X_OK) != 0) GTEST_SKIP() << "flock(1) is not installed";
  const std::string old = CollectionHeading() + "... Vieja\r\n";
  const std::string source = "... Nueva\r\n";
  {  // No terminal: announced, then the run goes on once the lock is free.
    TempDir dir, logs;
    ASSERT_TRUE(WriteFile(dir.File(kCollectionName), old));
    ASSERT_TRUE(WriteFile(dir.File("foo.jdt"), source));
    FlockHolder holder(dir.path(), logs.path());
    ASSERT_TRUE(holder.held());
    Spawned run = Spawn({kScanner, "foo.jdt"}, dir.path(), logs.File("out"), logs.File("err"));
    const std::string said = " PESQUIN.TXT esta bloqueado por el proceso " +
                             std::to_string(holder.pid()) + " (flock), esperando...\n";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ReadFile(logs.File("err")).find(said) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_NE(std::string::npos, ReadFile(logs.File("err")).find(said)) << ReadFile(logs.File("err"));
    EXPECT_EQ(old, ReadFile(dir.File(kCollectionName)));
    holder.Release();
    EXPECT_EQ(0, ExitCodeOf(WaitFor(run, kRunLimit)));
    CollectionModel model(old);
    model.Scan(source, "FOO.JDT");
    std::string kept = ReadFile(dir.File(kCollectionName));
    NormalizeStamps(kept);
    EXPECT_EQ(model.bytes(), kept);
  }
  if (::access("/usr/bin/faketime", X_OK) == 0) {  // No terminal: bounded.
    TempDir dir, logs;
    ASSERT_TRUE(WriteFile(dir.File(kCollectionName), old));
    ASSERT_TRUE(WriteFile(dir.File("foo.jdt"), source));
    FlockHolder holder(dir.path(), logs.path());
    ASSERT_TRUE(holder.held());
    Spawned run = Spawn({"/usr/bin/faketime", "-f", "+0 x100", kScanner, "foo.jdt"}, dir.path(),
                        logs.File("out"), logs.File("err"),
                        [] { ::setenv("ASAN_OPTIONS", AsanOptions().c_str(), 1); });
    int status = WaitFor(run, kRunLimit);
    EXPECT_EQ(33, ExitCodeOf(status));
    EXPECT_TRUE(ReadFile(logs.File("out")).starts_with("Runtime error 033 at "))
        << ReadFile(logs.File("out"));
    EXPECT_EQ(old, ReadFile(dir.File(kCollectionName)));
  }
  {  // A terminal: shown above the bar while the run waits; Ctrl-C ends it.
    TempDir dir, logs;
    ASSERT_TRUE(WriteFile(dir.File(kCollectionName), old));
    ASSERT_TRUE(WriteFile(dir.File("foo.jdt"), source));
    FlockHolder holder(dir.path(), logs.path());
    ASSERT_TRUE(holder.held());
    RunOptions options;
    options.argv = {kScanner, "foo.jdt"};
    options.cwd = dir.path();
    const std::string row = " PESQUIN.TXT esta bloqueado por el proceso " +
                            std::to_string(holder.pid()) + " (flock), esperando...";
    options.input = Input{"\x03", std::chrono::milliseconds(0),
                          [row](const Screen& s) { return s.Row(6) == row; }};
    RunResult r = RunProgram(options);
    ASSERT_TRUE(r.input_sent) << r.Describe();
    EXPECT_TRUE(r.exited && r.exit_code == 255) << r.Describe();
    EXPECT_EQ(old, ReadFile(dir.File(kCollectionName)));
  }
}

// Runs waiting for a lock end at once on SIGTERM, SIGHUP, SIGQUIT and
// SIGINT, writing nothing.
TEST(ScannerLock, SignalsEndAWaitForTheLockAtOnce) {
  const std::string old = CollectionHeading() + "... Vieja\r\n";
  for (int signal : {SIGTERM, SIGHUP, SIGQUIT, SIGINT}) {
    SCOPED_TRACE(::strsignal(signal));
    TempDir dir, logs;
    ASSERT_TRUE(WriteFile(dir.File(kCollectionName), old));
    ASSERT_TRUE(WriteFile(dir.File("foo.jdt"), "... Nueva\r\n"));
    int holder = ::open(dir.File(kCollectionName).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(0, ::flock(holder, LOCK_EX));
    Spawned run = Spawn({kScanner, "foo.jdt"}, dir.path(), logs.File("out"), logs.File("err"));
    ASSERT_TRUE(WaitUntilHoldsOpen(run.pid, "MOVRISKA.EXE", dir.File(kCollectionName),
                                   std::chrono::seconds(20)));
    // Sent once it sleeps between two tries for the lock.
    ASSERT_TRUE(WaitUntil([&] { return WchanOf(run.pid).find("nanosleep") != std::string::npos; },
                          std::chrono::seconds(20)))
        << WchanOf(run.pid);
    ::kill(run.pid, signal);
    int status = WaitFor(run, std::chrono::seconds(5));
    ::close(holder);
    ASSERT_NE(-1, status) << "still waiting";
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(old, ReadFile(dir.File(kCollectionName)));
  }
}

using test_support::StracePath;

// The first child process of `parent`, or -1.
pid_t ChildOf(pid_t parent) {
  std::string path = "/proc/" + std::to_string(parent) + "/task/" +
                     std::to_string(parent) + "/children";
  std::string children = ReadFile(path);
  return children.empty() ? -1 : static_cast<pid_t>(std::atol(children.c_str()));
}

// A lock call that keeps answering EINTR still ends at Ctrl-C.
TEST(ScannerLock, ALockCallAlwaysInterruptedStillEndsAtCtrlC) {
  const std::string strace = StracePath();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  TempDir dir, logs;
  const std::string old = CollectionHeading() + "... Vieja\r\n";
  ASSERT_TRUE(WriteFile(dir.File(kCollectionName), old));
  ASSERT_TRUE(WriteFile(dir.File("foo.jdt"), "... Nueva\r\n"));
  Spawned traced = Spawn({strace, "-f", "-qq", "-o", logs.File("trace"), "-e", "trace=flock",
                          "-e", "inject=flock:error=EINTR", kScanner, "foo.jdt"},
                         dir.path(), logs.File("out"), logs.File("err"),
                         [] { ::setenv("ASAN_OPTIONS", AsanOptions().c_str(), 1); });
  pid_t run = -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    run = ChildOf(traced.pid);
    if (run > 0 && HoldsOpen(run, dir.File(kCollectionName))) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (run <= 0) {
    WaitFor(traced, std::chrono::seconds(1));
    GTEST_SKIP() << "strace cannot trace here";
  }
  // Sent once the lock call has been answered EINTR a few times over.
  auto interrupted = [&] {
    const std::string trace = ReadFile(logs.File("trace"));
    std::size_t count = 0;
    for (std::size_t at = trace.find("(INJECTED)"); at != std::string::npos && count < 3;
         at = trace.find("(INJECTED)", at + 1))
      ++count;
    return count >= 3;
  };
  ASSERT_TRUE(WaitUntil(interrupted, std::chrono::seconds(20))) << ReadFile(logs.File("trace"));
  ::kill(run, SIGINT);
  int status = WaitFor(traced, std::chrono::seconds(10));
  ASSERT_NE(-1, status) << "Ctrl-C did not end the wait";
  EXPECT_EQ(255, ExitCodeOf(status));
  EXPECT_EQ(old, ReadFile(dir.File(kCollectionName)));
}

// With few descriptors the run either does its work exactly or stops with
// failure 4, the collection as it was: the index needs no descriptor of
// its own, so it never falls back to rereading for want of one.
TEST(ScannerLock, FewDescriptorsGiveTheWorkOrFailure4) {
  std::string old = CollectionHeading(), source;
  for (int i = 0; i < 3000; ++i) old += "... Vieja " + std::to_string(i) + "\r\n";
  for (int i = 0; i < 300; ++i) source += "... Vieja " + std::to_string(i * 7) + "\r\n... Nueva " + std::to_string(i) + "\r\n";
  CollectionModel model(old);
  model.Scan(source, "FOO.JDT");
  int successes = 0;
  // From 5: below that the sanitizers' own checks, which need a pipe,
  // fail on their own.
  for (rlim_t limit : {5, 6, 7, 8}) {
    SCOPED_TRACE("ulimit -n " + std::to_string(limit));
    TempDir dir, logs;
    ASSERT_TRUE(WriteFile(dir.File(kCollectionName), old));
    ASSERT_TRUE(WriteFile(dir.File("foo.jdt"), source));
    Spawned run = Spawn({kScanner, "foo.jdt"}, dir.path(), logs.File("out"), logs.File("err"),
                        [limit] {
                          ::closefrom(3);  // nothing of the test's own
                          rlimit files{limit, limit};
                          ::setrlimit(RLIMIT_NOFILE, &files);
                        });
    int code = ExitCodeOf(WaitFor(run, kRunLimit));
    std::string kept = ReadFile(dir.File(kCollectionName));
    if (code == 0) {
      ++successes;
      NormalizeStamps(kept);
      EXPECT_EQ(model.bytes(), kept);
    } else {
      EXPECT_EQ(4, code) << ReadFile(logs.File("out"));
      EXPECT_EQ(old, kept);
    }
  }
  EXPECT_GE(successes, 1);
}

}  // namespace
}  // namespace e2e
