// scanner_rivals_e2e_test.cc: MOVRISKA.EXE against what else goes on around
// it: a second run merging into the same collection at the same time, a
// scanned file that shrinks under it, pipes, FIFOs and devices as its
// input, a file-size limit and outputs that nobody reads.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tests/e2e/proc_state.h"
#include "tests/e2e/scanner_e2e.h"
#include "tests/e2e/spawn.h"
#include "tests/support/test_files.h"

namespace e2e {
namespace {

constexpr int kFirstBatchTags = 99;
constexpr auto kRunLimit = std::chrono::seconds(60);

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// " N TagLines grabados!" in a screen, or -1.
int ReportedCount(const std::string& screen) {
  std::size_t at = screen.find(" TagLines grabados!");
  if (at == std::string::npos) return -1;
  std::size_t start = screen.rfind(' ', at - 1);
  return std::stoi(screen.substr(start + 1, at - start - 1));
}

// What one run merges, in order: its header and its tag lines. A run holds
// the lock from its first merge to its end, so it is one turn.
std::vector<std::vector<std::string>> WholeRunOf(const std::string& source,
                                                 const std::string& shown) {
  std::vector<std::string> lines = {ModelHeader(shown)};
  for (const std::string& tag : TagLinesOf(source)) lines.push_back(tag);
  return {lines};
}

// Looks for an order of the runs' batches, each run's in its own order,
// that merged one after the other gives exactly `actual` and the counts the
// runs reported. Runs that took their turns whole leave one.
class TurnFinder {
 public:
  TurnFinder(std::string actual,
             std::vector<std::vector<std::vector<std::string>>> runs,
             std::vector<int> reported)
      : actual_(std::move(actual)),
        runs_(std::move(runs)),
        reported_(std::move(reported)) {}

  bool Find(const CollectionModel& start) {
    std::vector<std::size_t> next(runs_.size(), 0);
    std::vector<int> counts(runs_.size(), -1);  // the header is not counted
    return Step(start, next, counts);
  }

 private:
  bool Step(const CollectionModel& model, std::vector<std::size_t>& next,
            std::vector<int>& counts) {
    bool done = true;
    for (std::size_t r = 0; r < runs_.size(); ++r)
      done = done && next[r] == runs_[r].size();
    if (done) return model.bytes() == actual_ && counts == reported_;
    auto key = std::make_tuple(next, counts, model.bytes().size());
    if (tried_.count(key)) return false;
    tried_.insert(key);
    for (std::size_t r = 0; r < runs_.size(); ++r) {
      if (next[r] == runs_[r].size()) continue;
      CollectionModel after = model;
      int added = 0;
      for (const std::string& text : runs_[r][next[r]])
        added += after.Merge(text) ? 1 : 0;
      if (actual_.compare(0, after.bytes().size(), after.bytes()) != 0)
        continue;
      ++next[r];
      counts[r] += added;
      bool found = Step(after, next, counts);
      counts[r] -= added;
      --next[r];
      if (found) return true;
    }
    return false;
  }

  std::string actual_;
  std::vector<std::vector<std::vector<std::string>>> runs_;
  std::vector<int> reported_;
  std::set<std::tuple<std::vector<std::size_t>, std::vector<int>, std::size_t>>
      tried_;
};

class ScannerRivals : public ScannerTest {};

using test_support::StracePath;

// One round of two runs at once in a fresh directory. With `existing`, the
// collection is there and the test holds its lock until both runs wait for
// it; otherwise both race to create it. `prefix` goes before each command
// line (a tracer); `record_lock` takes the test's lock as a record lock, as
// runs do where flock() is missing.
void TwoRunsRound(int round, bool existing, const std::vector<std::string>& prefix,
                  bool record_lock) {
  SCOPED_TRACE("round " + std::to_string(round));
  TempDir dir;
  std::mt19937 rng(static_cast<unsigned>(round));
  auto pick = [&](int n) {
    return std::uniform_int_distribution<int>(0, n - 1)(rng);
  };
  const std::vector<std::string> names = {"uno.jdt", "dos.jdt"};
  std::vector<std::string> sources;
  for (std::size_t run = 0; run < names.size(); ++run) {
    std::string source;
    for (int i = 0; i < 520 + pick(200); ++i) {
      if (pick(3) == 0)
        source += "Texto del mensaje " + std::to_string(i) + "\r\n";
      if (pick(2) == 0) {
        source += "... Compartida " + std::to_string(pick(400)) + "\r\n";
      } else {
        source +=
            "... Solo de " + names[run] + " " + std::to_string(i) + "\r\n";
      }
    }
    sources.push_back(source);
    ASSERT_TRUE(WriteFile(dir.File(names[run]), source));
  }
  const std::string collection = dir.File(kCollectionName);
  CollectionModel start;
  int holder = -1;
  if (existing) {
    std::string old =
        CollectionHeading() + "... Compartida 7\r\n... Vieja\r\n";
    ASSERT_TRUE(WriteFile(collection, old));
    start = CollectionModel(old);
    holder = ::open(collection.c_str(), O_RDWR | O_CLOEXEC);
    if (record_lock) {
      struct flock whole {};
      whole.l_type = F_WRLCK;
      whole.l_whence = SEEK_SET;
      ASSERT_EQ(0, ::fcntl(holder, F_OFD_SETLK, &whole));
    } else {
      ASSERT_EQ(0, ::flock(holder, LOCK_EX));
    }
  }
  std::vector<Spawned> children;
  for (std::size_t run = 0; run < names.size(); ++run) {
    std::vector<std::string> command = prefix;
    command.push_back(kScanner);
    command.push_back(names[run]);
    const bool traced = !prefix.empty();
    children.push_back(Spawn(command, dir.path(),
                             dir.File("out" + std::to_string(run)),
                             dir.File("screen" + std::to_string(run)),
                             [traced] {
                               // A sanitized build cannot look for leaks
                               // under a tracer.
                               if (traced) {
                                 ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
                               }
                             }));
  }
  if (existing) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (HoldersOf(collection, "MOVRISKA.EXE") < 2 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(2, HoldersOf(collection, "MOVRISKA.EXE")) << "both runs wait for the lock";
    ::close(holder);
  }
  std::vector<int> reported;
  for (std::size_t run = 0; run < children.size(); ++run) {
    int status = WaitFor(children[run], kRunLimit);
    ASSERT_EQ(0, ExitCodeOf(status)) << "run " << run;
    std::string screen = ReadFile(dir.File("screen" + std::to_string(run)));
    reported.push_back(ReportedCount(screen));
    ASSERT_GE(reported.back(), 0) << screen;
  }
  std::string actual = ReadFile(collection);
  ASSERT_EQ(2, NormalizeStamps(actual));
  std::vector<std::vector<std::vector<std::string>>> runs;
  for (std::size_t run = 0; run < names.size(); ++run) {
    runs.push_back(WholeRunOf(sources[run], Upper(names[run])));
  }
  TurnFinder finder(actual, runs, reported);
  EXPECT_TRUE(finder.Find(start))
      << "no order of whole runs gives this collection and these counts ("
      << reported[0] << ", " << reported[1] << "):\n"
      << actual;
}

// Two runs in one directory at the same time, as overlapping cron jobs make
// them: the collection must be exactly what the same runs give one after
// the other, whole, and each run's count must be true. Half of the rounds
// start with no collection, so both runs race to create it; the others
// start with both runs waiting for a lock the test holds.
TEST_F(ScannerRivals, TwoRunsAtOnceGiveTheRunsOneAfterTheOther) {
  for (int round = 0; round < 8; ++round) {
    TwoRunsRound(round, round % 2 == 1, {}, false);
  }
}

// The same where the file system has no flock() (every call of it fails,
// injected by strace): the record lock that stands in keeps the turns.
TEST_F(ScannerRivals, WithoutFlockRecordLocksKeepTheTurns) {
  const std::string strace = StracePath();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  const std::vector<std::string> prefix = {
      strace, "-f", "-qq", "-o", "/dev/null", "-e", "inject=flock:error=EOPNOTSUPP"};
  {
    Spawned probe = Spawn({strace, "-f", "-qq", "-o", "/dev/null", "/bin/true"},
                          "/", "/dev/null", "/dev/null");
    if (ExitCodeOf(WaitFor(probe, std::chrono::seconds(20))) != 0) {
      GTEST_SKIP() << "strace cannot trace here (ptrace not permitted)";
    }
  }
  for (int round = 0; round < 4; ++round) {
    TwoRunsRound(100 + round, round % 2 == 1, prefix, true);
  }
}

// A run waiting for another run's lock still ends at Ctrl-C, with 255 and
// the cursor given back, and writes nothing.
TEST_F(ScannerRivals, CtrlCEndsTheWaitForTheLock) {
  const std::string old = CollectionHeading() + "... Vieja\r\n";
  Write(kCollectionName, old);
  Write("foo.jdt", "... Nueva\r\n");
  int holder = ::open(Path(kCollectionName).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(0, ::flock(holder, LOCK_EX));
  RunOptions options = Options({"foo.jdt"});
  options.stdout_path = Path("stdout.txt");
  options.timeout = std::chrono::seconds(20);
  // The last cell is drawn before the batch is merged; Ctrl-C once the run
  // sleeps between two tries for the lock.
  const std::string dir = dir_.path();
  options.input = Input{"\x03", {}, [dir](const Screen& s) {
                          return s.CellText(7, 56) == "\u2588" &&
                                 ScannerWaitsForTheLock(dir);
                        }};
  RunResult r = RunProgram(options);
  ::close(holder);
  ASSERT_TRUE(r.input_sent) << r.Describe();
  ASSERT_TRUE(r.exited) << r.Describe();
  EXPECT_EQ(255, r.exit_code) << r.Describe();
  EXPECT_TRUE(r.cursor_visible);
  EXPECT_EQ("", ReadFile(Path("stdout.txt")));
  EXPECT_EQ(old, Collection());
}

// A scanned file cut short while the scan is under way: once reading finds
// its real end, the passes up to the size taken at the start read nothing.
// The run ends at once with the screen those passes would leave: every cell
// full. The file is a gigabyte long when the scan starts, then cut to its
// first 99 tag lines while the run waits for the collection's lock.
TEST_F(ScannerRivals, FileCutShortDuringTheScanEndsAtOnce) {
  std::string tags;
  for (int i = 0; i < kFirstBatchTags; ++i)
    tags += "... Linea " + std::to_string(i) + "\r\n";
  Write("big.txt", tags);
  ASSERT_EQ(0, ::truncate(Path("big.txt").c_str(), 1LL << 30));
  const std::string old = CollectionHeading() + "... Vieja\r\n";
  Write(kCollectionName, old);
  int holder = ::open(Path(kCollectionName).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(0, ::flock(holder, LOCK_EX));
  Spawned child =
      Spawn({kScanner, "big.txt"}, dir_.path(), Path("out"), Path("screen"));
  bool waiting = WaitUntilHoldsOpen(child.pid, "MOVRISKA.EXE", Path(kCollectionName),
                                    std::chrono::seconds(20));
  ASSERT_EQ(
      0, ::truncate(Path("big.txt").c_str(), static_cast<off_t>(tags.size())));
  ::close(holder);
  ASSERT_TRUE(waiting);
  int status = WaitFor(child, std::chrono::seconds(30));
  ASSERT_EQ(0, ExitCodeOf(status)) << "the scan did not end";
  std::string screen = ReadFile(Path("screen"));
  std::set<int> all;
  for (int column = 37; column <= 56; ++column) all.insert(column);
  EXPECT_NE(std::string::npos, screen.find(BarRow(all))) << screen;
  EXPECT_EQ(kFirstBatchTags, ReportedCount(screen)) << screen;
  CollectionModel model(old);
  model.Scan(tags, "BIG.TXT");
  std::string kept = Collection();
  NormalizeStamps(kept);
  EXPECT_EQ(model.bytes(), kept);
}

// What may be given as the file to scan, besides a regular file: a pipe or a
// FIFO is read to its end and scanned with the usual screens; a FIFO that
// never gets a writer waits until Ctrl-C; a device or a socket is no file.
TEST_F(ScannerRivals, PipesAndFifosAreScannedWholeDevicesAreMissing) {
  const std::string source =
      "Hola\r\n... Uno\r\ntexto\r\n... Dos\r\n... Uno\r\n";
  auto write_later = [source](const std::string& path) {
    pid_t writer = ::fork();
    if (writer == 0) {
      int fd = ::open(path.c_str(), O_WRONLY);  // waits for the reader
      std::size_t half = source.size() / 2;
      (void)!::write(fd, source.data(), half);
      // The rest once the reader has taken the first half: two reads.
      int left = 1;
      for (int i = 0; i < 20000 && ::ioctl(fd, FIONREAD, &left) == 0 && left > 0; ++i)
        ::usleep(1000);
      (void)!::write(fd, source.data() + half, source.size() - half);
      ::_exit(0);
    }
    return writer;
  };

  {  // A FIFO with a writer that comes after the scan has started.
    ASSERT_EQ(0, ::mkfifo(Path("canal").c_str(), 0644));
    pid_t writer = write_later(Path("canal"));
    RunResult r = Scan({"canal"});
    ::waitpid(writer, nullptr, 0);
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.Describe();
    EXPECT_EQ(" Buscando TagLines en el archivo CANAL...", r.Row(5));
    EXPECT_EQ(" 2 TagLines grabados!", r.Row(ResultRow(r))) << r.Describe();
    EXPECT_EQ(BarRow({37, 56}).substr(0, 36), r.Row(7).substr(0, 36));
    CollectionModel model;
    model.Scan(source, "CANAL");
    std::string kept = Collection();
    NormalizeStamps(kept);
    EXPECT_EQ(model.bytes(), kept);
  }
  {  // A pipe as standard input, named /dev/stdin.
    std::filesystem::remove(Path(kCollectionName));
    RunOptions options = Options({"/dev/stdin"});
    options.child_setup = StdinFromPipe(source);
    RunResult r = RunProgram(options);
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.Describe();
    EXPECT_EQ(" 2 TagLines grabados!", r.Row(ResultRow(r))) << r.Describe();
    CollectionModel model;
    model.Scan(source, "/DEV/STDIN");
    std::string kept = Collection();
    NormalizeStamps(kept);
    EXPECT_EQ(model.bytes(), kept);
  }
  {  // A FIFO nobody writes to: Ctrl-C ends the wait.
    std::filesystem::remove(Path(kCollectionName));
    ASSERT_EQ(0, ::mkfifo(Path("mudo").c_str(), 0644));
    RunOptions options = Options({"mudo"});
    options.stdout_path = Path("stdout.txt");
    const std::string dir = dir_.path();
    options.input = Input{"\x03", {}, [dir](const Screen& s) {
                            return s.Row(5) == " Buscando TagLines en el archivo MUDO..." &&
                                   ScannerWaitsToOpenAFifo(dir, "mudo");
                          }};
    RunResult r = RunProgram(options);
    ASSERT_TRUE(r.input_sent) << r.Describe();
    ASSERT_TRUE(r.exited) << r.Describe();
    EXPECT_EQ(255, r.exit_code) << r.Describe();
    EXPECT_TRUE(r.cursor_visible);
    EXPECT_FALSE(CollectionExists());
  }
  {  // Devices and sockets are no files to scan.
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string socket_path = Path("enchufe");
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
    ASSERT_EQ(
        0, ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address));
    for (const std::string& name :
         {std::string("/dev/null"), std::string("/dev/zero"),
          std::string("enchufe")}) {
      RunResult r = Scan({name});
      ASSERT_TRUE(r.exited) << name << "\n" << r.Describe();
      EXPECT_EQ(1, r.exit_code) << name;
      EXPECT_EQ(" El archivo " + Upper(name) + " no existe!", r.Row(5))
          << r.Describe();
      EXPECT_FALSE(CollectionExists()) << name;
    }
    ::close(sock);
  }
}

// A file-size limit met exactly at a record's start is a full disk (101)
// with its failure line, not a death by signal; outputs whose reader has gone
// lose the screen or the failure line, but the run ends as it decided.
TEST_F(ScannerRivals, SizeLimitAndClosedOutputsEndTheRunWithItsOwnCode) {
  const std::string old = CollectionHeading() + "... Vieja\r\n";
  Write("foo.jdt", "... Nueva\r\n... Otra\r\n");
  {
    Write(kCollectionName, old);
    RunOptions options = Options({"foo.jdt"});
    options.terminal = Terminal::kNone;
    const rlim_t limit = old.size();
    options.child_setup = FileSizeLimit(limit);
    RunResult r = RunProgram(options);
    ASSERT_TRUE(r.exited) << r.Describe();
    EXPECT_EQ(101, r.exit_code);
    EXPECT_TRUE(r.stdout_text.starts_with("Runtime error 101 at "))
        << r.stdout_text;
    EXPECT_EQ(old, Collection());
  }
  auto outputs_closed = [] {
    int p[2];
    if (::pipe(p) != 0) return false;
    ::close(p[0]);
    return ::dup2(p[1], 1) == 1 && ::dup2(p[1], 2) == 2;
  };
  {  // Closed outputs, a run that succeeds.
    Write(kCollectionName, old);
    RunOptions options = Options({"foo.jdt"});
    options.terminal = Terminal::kNone;
    options.child_setup = outputs_closed;
    RunResult r = RunProgram(options);
    ASSERT_TRUE(r.exited) << r.Describe();
    EXPECT_EQ(0, r.exit_code);
    EXPECT_TRUE(Collection().ends_with("... Nueva\r\n... Otra\r\n"))
        << Collection();
  }
  {  // Closed outputs, a run that fails: its failure number stays.
    std::filesystem::remove(Path(kCollectionName));
    ASSERT_EQ(0, ::mkdir(Path(kCollectionName).c_str(), 0755));
    RunOptions options = Options({"foo.jdt"});
    options.terminal = Terminal::kNone;
    options.child_setup = outputs_closed;
    RunResult r = RunProgram(options);
    ASSERT_TRUE(r.exited) << r.Describe();
    EXPECT_EQ(5, r.exit_code);
  }
  {  // The launcher with closed outputs.
    TempDir dir;
    for (const char* program : {"MOVRISKA.EXE", "MOVRIPEL.EXE"}) {
      std::filesystem::copy_file(std::string(MOVRI_BUILD_DIR) + "/" + program,
                                 dir.File(program));
    }
    ASSERT_TRUE(WriteFile(dir.File("ECO1.JDT"), "... Del eco\r\n"));
    RunOptions options;
    options.argv = {dir.File("MOVRIPEL.EXE"), "*.JDT"};
    options.cwd = dir.path();
    options.terminal = Terminal::kNone;
    options.child_setup = outputs_closed;
    RunResult r = RunProgram(options);
    ASSERT_TRUE(r.exited) << r.Describe();
    EXPECT_EQ(0, r.exit_code);
    EXPECT_TRUE(ReadFile(dir.File(kCollectionName))
                    .ends_with("ECO1.JDT\r\n\r\n... Del eco\r\n"));
  }
}

// Names that carry line ends, an end mark, escapes, or the screen's symbols
// for such bytes: the header record stays one record with '?' in their
// place, no tag line is forged or glued to it, and a second run stores
// nothing again.
TEST_F(ScannerRivals, HostileNamesCannotForgeOrCutRecords) {
  const std::vector<std::string> names = {"x\r... INJECTED TAG.JDT",
                                          "a\x1A"
                                          "b.jdt",
                                          "c\x1B[2J\a.jdt",
                                          "a\u2192b\u266A\u25D9.txt"};
  for (const std::string& name : names) {
    SCOPED_TRACE(::testing::PrintToString(name));
    std::filesystem::remove(Path(kCollectionName));
    Write(name, "... Primera\r\n... Segunda\r\n");
    for (int run = 0; run < 2; ++run) {
      RunResult r = Scan({name});
      ASSERT_TRUE(r.exited && r.exit_code == 0) << r.Describe();
      EXPECT_EQ(run == 0 ? " 2 TagLines grabados!" : " 0 TagLines grabados!",
                r.Row(ResultRow(r)));
    }
    std::string kept = Collection();
    ASSERT_EQ(2, NormalizeStamps(kept));
    const std::string heading = CollectionHeading();
    ASSERT_TRUE(kept.starts_with(heading));
    // After the heading: header, the two lines, header (each header an
    // empty line, its text and another empty line); nothing else.
    std::vector<std::string> lines;
    std::size_t at = heading.size();
    while (at < kept.size()) {
      std::size_t end = kept.find("\r\n", at);
      ASSERT_NE(std::string::npos, end);
      lines.push_back(kept.substr(at, end - at));
      at = end + 2;
    }
    ASSERT_EQ(8u, lines.size()) << ::testing::PrintToString(kept);
    for (const std::string& line : lines) {
      for (char c : line) {
        EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            << ::testing::PrintToString(line);
      }
    }
    EXPECT_EQ("... Primera", lines[3]);
    EXPECT_EQ("... Segunda", lines[4]);
    EXPECT_TRUE(lines[1].starts_with("DD/MM/YYYY - HH:MM:SS - Scaned File: "));
    EXPECT_EQ(lines[1], lines[6]);
  }
}

}  // namespace
}  // namespace e2e
