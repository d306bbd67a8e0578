// scanner_big_collection_e2e_test.cc: a collection past 8 GiB, made at no
// cost as a sparse file (a hole, then tag lines). Its index holds the
// offsets of the lines past 8 GiB as of any other, so a run reads the
// collection once, whether it probes it for a few tag lines or indexes
// every line of it for many; the lines it holds are not stored again.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "common/unique_fd.h"
#include "tests/e2e/scanner_e2e.h"
#include "tests/support/test_files.h"

namespace e2e {
namespace {

using test_support::StracePath;

constexpr std::int64_t kHole = (std::int64_t{1} << 33) + 4096;  // past 8 GiB
const std::string kFarLines = "\r\n... Lejos 1\r\n... Lejos 2\r\n";

// Makes the collection: the hole, then kFarLines. False where the file
// system cannot make a sparse file of that size.
bool MakeFarCollection(const std::string& path) {
  common::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
  if (fd.get() < 0) return false;
  if (::pwrite(fd.get(), kFarLines.data(), kFarLines.size(), kHole) !=
      static_cast<ssize_t>(kFarLines.size()))
    return false;
  struct stat st;
  return ::fstat(fd.get(), &st) == 0 && st.st_blocks * 512 < (64 << 20);
}

// The bytes every read of the collection returned, from strace's record
// of them (lines "PID read(...) = N").
std::int64_t BytesRead(const std::string& trace) {
  std::int64_t total = 0;
  std::size_t line = 0;
  while (line < trace.size()) {
    std::size_t end = trace.find('\n', line);
    if (end == std::string::npos) end = trace.size();
    const std::string_view row(trace.data() + line, end - line);
    const std::size_t eq = row.rfind(") = ");
    if (eq != std::string::npos) total += std::atoll(std::string(row.substr(eq + 4)).c_str());
    line = end + 1;
  }
  return total;
}

// What the run appended to the collection.
std::string Appended(const std::string& path) {
  common::UniqueFd fd(::open(path.c_str(), O_RDONLY));
  const std::int64_t from = kHole + static_cast<std::int64_t>(kFarLines.size());
  std::string bytes(1 << 20, '\0');
  const ssize_t got = fd.get() < 0 ? -1 : ::pread(fd.get(), bytes.data(), bytes.size(), from);
  bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return bytes;
}

TEST(ScannerBigCollection, ACollectionPastEightGiBIsReadOnceAndItsFarLinesAreKnown) {
  const std::string strace = StracePath();
  if (strace.empty())
    GTEST_SKIP() << "strace is not installed (scripts/setup installs it)";
  // Enough tag lines for several batches: one index of every line pays
  // better than a probing pass for each.
  std::string many;
  for (int i = 0; i < 700; ++i) many += "texto\r\n... Nueva " + std::to_string(i) + "\r\n";
  many += "... Lejos 2\r\n";
  struct Case {
    const char* what;
    std::string source;
    const char* new_line;  // a line the run must store
  };
  const Case cases[] = {
      {"probing for a few tag lines", "texto\r\n... Lejos 1\r\n... Nueva\r\n", "... Nueva\r\n"},
      {"indexing every line", many, "... Nueva 699\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (!MakeFarCollection(dir.File(kCollectionName)))
      GTEST_SKIP() << "this file system cannot make a sparse file past 8 GiB";
    ASSERT_TRUE(WriteFile(dir.File("foo.jdt"), c.source));
    RunOptions options;
    options.argv = {strace, "-f", "-qq", "-o", dir.File("trace"), "-e", "trace=read,pread64",
                    "-P", kCollectionName, kScanner, "foo.jdt"};
    options.cwd = dir.path();
    options.terminal = Terminal::kNone;
    options.timeout = std::chrono::minutes(3);  // only a safety net: it fails the test
    // The leak check cannot run under a tracer.
    const char* asan = std::getenv("ASAN_OPTIONS");
    options.env.push_back(std::string("ASAN_OPTIONS=") +
                          (asan ? std::string(asan) + ":" : "") + "detect_leaks=0");
    RunResult r = RunProgram(options);
    ASSERT_TRUE(r.exited) << "the run did not end";
    EXPECT_EQ(0, r.exit_code) << r.stdout_text;
    const std::int64_t size = kHole + static_cast<std::int64_t>(kFarLines.size());
    const std::int64_t read = BytesRead(ReadFile(dir.File("trace")));
    if (read == 0) GTEST_SKIP() << "strace cannot trace here (ptrace not permitted)";
    // One pass, and the few bytes confirming lines: not a reread.
    EXPECT_GE(read, size);
    EXPECT_LT(read, size + size / 2) << "the collection was read more than once";
    const std::string appended = Appended(dir.File(kCollectionName));
    EXPECT_NE(std::string::npos, appended.find(c.new_line)) << appended.substr(0, 200);
    EXPECT_EQ(std::string::npos, appended.find("... Lejos")) << "a far line was stored again";
  }
}

}  // namespace
}  // namespace e2e
