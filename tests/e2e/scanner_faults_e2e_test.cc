// scanner_faults_e2e_test.cc: MOVRISKA.EXE with one system call on the
// collection failing at a time, injected by strace. Every run must either
// succeed with the collection it should leave, or stop with its failure
// line and number, the old part of the collection byte for byte as it was
// and what was appended made of whole records.
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/scanner_e2e.h"
#include "tests/support/test_files.h"

namespace e2e {
namespace {

using test_support::StracePath;

// True when strace can trace a child here (ptrace may be forbidden).
bool StraceWorks(const std::string& strace) {
  RunOptions options;
  options.argv = {strace, "-f", "-qq", "-o", "/dev/null", "/bin/true"};
  options.terminal = Terminal::kNone;
  RunResult r = RunProgram(options);
  return r.exited && r.exit_code == 0;
}

bool IsFailureLine(const std::string& text, int number) {
  char head[32];
  std::snprintf(head, sizeof head, "Runtime error %03d at ", number);
  return text.size() == std::string(head).size() + 12 &&
         text.starts_with(head) && text[text.size() - 8] == ':' &&
         text.ends_with(".\r\n");
}

struct Fault {
  std::vector<std::string> injections;  // strace -e inject=... values
};

TEST(ScannerFaults, EveryFailingCallOnTheCollectionStopsCleanlyOrSucceeds) {
  const std::string strace = StracePath();
  if (strace.empty())
    GTEST_SKIP() << "strace is not installed (scripts/setup installs it)";
  if (!StraceWorks(strace))
    GTEST_SKIP() << "strace cannot trace here (ptrace not permitted)";

  // An existing collection, and a scan that finds lines it holds, lines it
  // does not hold and lines twice, over three batches.
  std::string old = CollectionHeading();
  for (int i = 0; i < 150; ++i)
    old += "... Vieja " + std::to_string(i) + "\r\n";
  std::string source;
  for (int i = 0; i < 260; ++i) {
    source += "Texto " + std::to_string(i) + "\r\n";
    source += i % 3 == 0 ? "... Vieja " + std::to_string(i) + "\r\n"
                         : "... Nueva " + std::to_string(i % 200) + "\r\n";
  }
  CollectionModel model(old);
  std::set<std::size_t> boundaries = {old.size()};
  model.Merge(ModelHeader("FOO.JDT"));
  boundaries.insert(model.bytes().size());
  for (const std::string& tag : TagLinesOf(source)) {
    model.Merge(tag);
    boundaries.insert(model.bytes().size());
  }
  const std::string expected = model.bytes();

  std::vector<Fault> faults;
  auto add = [&](const std::string& call,
                 const std::vector<std::string>& errors,
                 const std::vector<int>& whens) {
    for (const std::string& error : errors) {
      for (int when : whens) {
        faults.push_back(
            {{call + ":error=" + error + ":when=" + std::to_string(when)}});
      }
    }
  };
  // The run opens the collection once and does everything through that
  // descriptor: checks, the lock, reads, one write per batch, the close.
  add("openat", {"EIO", "EACCES", "EMFILE", "ENFILE"}, {1});
  add("newfstatat", {"EIO"}, {1, 2, 3, 4, 6, 8, 11, 13, 18});
  add("flock", {"EIO"}, {1});
  add("read", {"EIO"}, {1, 2});
  add("pread64", {"EIO"}, {1, 2});
  add("write", {"EIO", "ENOSPC", "EFBIG"}, {1, 2, 3});
  add("lseek", {"EIO"}, {1});
  add("close", {"EIO"}, {1});
  // A file system without flock(): the record lock stands in, and its
  // failure stops the run.
  faults.push_back({{"flock:error=EOPNOTSUPP"}});
  faults.push_back({{"flock:error=EOPNOTSUPP", "fcntl:error=EIO:when=1"}});

  int stops = 0, successes = 0;
  for (const Fault& fault : faults) {
    std::string what;
    for (const std::string& i : fault.injections) what += i + " ";
    SCOPED_TRACE(what);
    TempDir dir;
    ASSERT_TRUE(WriteFile(dir.File(kCollectionName), old));
    ASSERT_TRUE(WriteFile(dir.File("foo.jdt"), source));
    RunOptions options;
    options.argv = {strace,      "-f", "-qq",          "-o",
                    "/dev/null", "-P", kCollectionName};
    for (const std::string& i : fault.injections) {
      options.argv.push_back("-e");
      options.argv.push_back("inject=" + i);
    }
    options.argv.push_back(kScanner);
    options.argv.push_back("foo.jdt");
    options.cwd = dir.path();
    options.terminal = Terminal::kNone;
    // A sanitized build cannot look for leaks under a tracer, and says so
    // through its exit code.
    const char* asan = std::getenv("ASAN_OPTIONS");
    options.env.push_back(std::string("ASAN_OPTIONS=") +
                          (asan ? std::string(asan) + ":" : "") +
                          "detect_leaks=0");
    RunResult r = RunProgram(options);
    ASSERT_TRUE(r.exited) << r.Describe();
    std::string kept = ReadFile(dir.File(kCollectionName));
    ASSERT_TRUE(kept.starts_with(old))
        << "the old part of the collection changed";
    std::string normalized = kept;
    NormalizeStamps(normalized);
    if (r.exit_code == 0) {
      ++successes;
      EXPECT_EQ("", r.stdout_text);
      EXPECT_EQ(expected, normalized);
      continue;
    }
    ++stops;
    EXPECT_TRUE(IsFailureLine(r.stdout_text, r.exit_code))
        << "exit " << r.exit_code << ", stdout [" << r.stdout_text << "]";
    EXPECT_NE(r.exit_code, 255);
    EXPECT_TRUE(boundaries.count(normalized.size()))
        << "appended part ends inside a record: "
        << normalized.substr(old.size());
    EXPECT_EQ(expected.substr(0, normalized.size()), normalized)
        << "appended part is not what the run appends";
  }
  // The faults hit: most stop the run, some land where a failure changes
  // nothing the run shows (a descriptor closed after its last use).
  EXPECT_GT(stops, static_cast<int>(faults.size()) / 2);
  EXPECT_GE(successes, 1);
}

}  // namespace
}  // namespace e2e
