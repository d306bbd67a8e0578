// scanner_stops_e2e_test.cc: how MOVRISKA.EXE ends when a file operation
// fails or the user breaks off: the exit code, the one failure line on
// standard output, the cursor given back, and what stays in PESQUIN.TXT.
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "common/text.h"
#include "tests/e2e/holds.h"
#include "tests/e2e/scanner_e2e.h"

namespace e2e {
namespace {

constexpr uid_t kNobody = 65534;

bool IsUpperHex(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
  });
}

// "Runtime error NNN at XXXX:XXXX." and CR LF, nothing else.
void ExpectFailureLine(const std::string& stdout_text, int number) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%03d", number);
  const std::string head = std::string("Runtime error ") + digits + " at ";
  const size_t size = head.size() + 9 + 3;  // XXXX:XXXX, "." and CR LF
  bool ok = stdout_text.size() == size && stdout_text.starts_with(head) &&
            IsUpperHex(stdout_text.substr(head.size(), 4)) &&
            stdout_text[head.size() + 4] == ':' &&
            IsUpperHex(stdout_text.substr(head.size() + 5, 4)) &&
            stdout_text.ends_with(".\r\n");
  EXPECT_TRUE(ok) << "stdout: [" << stdout_text << "]";
}

bool ScreenContains(const RunResult& r, const std::string& text) {
  return r.screen.Text().find(text) != std::string::npos;
}

class ScannerStops : public ScannerTest {
 protected:
  RunOptions WithStdoutFile(const std::vector<std::string>& args) const {
    RunOptions options = Options(args);
    options.stdout_path = Path("stdout.txt");
    return options;
  }
};

// A collection that cannot be created stops the first merge. As root no
// permission bit stops a write, but a directory of that name does.
TEST_F(ScannerStops, CollectionThatIsADirectoryStopsWithFailureFive) {
  ASSERT_EQ(0, ::mkdir(Path(kCollectionName).c_str(), 0755));
  Write("foo.jdt", "...a\r\n...b\r\n");
  RunResult r = RunProgram(WithStdoutFile({"foo.jdt"}));
  ASSERT_TRUE(r.exited) << r.Describe();
  EXPECT_EQ(5, r.exit_code);
  ExpectFailureLine(r.stdout_text, 5);
  EXPECT_TRUE(r.cursor_was_hidden);
  EXPECT_TRUE(r.cursor_visible) << "the shell goes on in this terminal";
  EXPECT_EQ(" Buscando TagLines en el archivo FOO.JDT...", r.Row(5))
      << r.Describe();
  EXPECT_TRUE(r.Row(7).starts_with(" Total revisado del archivo:"))
      << r.Describe();
  EXPECT_EQ(0, ResultRow(r)) << "no result after a failure";
  struct stat st;
  ASSERT_EQ(0, ::stat(Path(kCollectionName).c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));

  // Without redirection the failure line reaches the terminal after the screen.
  RunResult on_screen = Scan({"foo.jdt"});
  EXPECT_EQ(5, on_screen.exit_code) << on_screen.Describe();
  EXPECT_TRUE(ScreenContains(on_screen, "Runtime error 005 at "))
      << on_screen.Describe();
  EXPECT_TRUE(on_screen.cursor_visible);

  // Without a terminal the screen still goes to standard error, the failure
  // line alone to standard output.
  RunOptions plain = Options({"foo.jdt"});
  plain.terminal = Terminal::kNone;
  RunResult cron = RunProgram(plain);
  EXPECT_EQ(5, cron.exit_code) << cron.Describe();
  ExpectFailureLine(cron.stdout_text, 5);
  EXPECT_NE(
      std::string::npos,
      cron.stderr_text.find(" Buscando TagLines en el archivo FOO.JDT..."))
      << cron.stderr_text;
  EXPECT_EQ(std::string::npos, cron.stderr_text.find('\x1b'))
      << cron.stderr_text;
}

// A read-only collection is read for the duplicate test and then fails to
// open for appending; what it held stays as it was.
TEST_F(ScannerStops, ReadOnlyCollectionStopsWithFailureFiveAndKeepsItsLines) {
  const std::string existing =
      CollectionHeading() +
      "\r\n01/02/2020 - 10:00:00 - Scaned File: OLD.TXT\r\n\r\n...old\r\n";
  Write(kCollectionName, existing);
  Write("foo.jdt", "...new\r\n...old\r\n");
  ASSERT_EQ(0, ::chmod(Path(kCollectionName).c_str(), 0444));
  RunOptions options = WithStdoutFile({"foo.jdt"});
  if (::geteuid() == 0) {
    // Root writes through permission bits: run the scanner as nobody.
    ASSERT_EQ(0, ::chmod(dir_.path().c_str(), 0755));
    options.child_setup = [] {
      return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 &&
             ::setuid(kNobody) == 0;
    };
  }
  RunResult r = RunProgram(options);
  if (r.exec_error == EACCES ||
      (r.exited && r.exit_code == 126 && r.exec_error != 0))
    GTEST_SKIP()
        << "the scanner cannot be run as an unprivileged user from here: "
        << std::strerror(r.exec_error);
  ASSERT_TRUE(r.exited) << r.Describe();
  EXPECT_EQ(5, r.exit_code) << r.Describe();
  ExpectFailureLine(r.stdout_text, 5);
  EXPECT_TRUE(r.cursor_visible);
  EXPECT_EQ(0, ResultRow(r));
  EXPECT_EQ(existing, Collection());
}

// Mounts a tiny tmpfs in a mount namespace of this test process alone, so
// nothing is seen outside it; undone when the object goes.
class TinyDisk {
 public:
  explicit TinyDisk(const std::string& path) : path_(path) {
    if (::mkdir(path.c_str(), 0755) != 0) {
      error_ = std::string("mkdir: ") + std::strerror(errno);
    } else if (::unshare(CLONE_NEWNS) != 0) {
      error_ = std::string("unshare: ") + std::strerror(errno);
    } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) !=
               0) {
      error_ = std::string("making mounts private: ") + std::strerror(errno);
    } else if (::mount("movri-e2e", path.c_str(), "tmpfs", 0,
                       "size=16k,mode=0755") != 0) {
      error_ = std::string("mount tmpfs: ") + std::strerror(errno);
    } else {
      mounted_ = true;
    }
  }
  ~TinyDisk() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  std::string path_;
  bool mounted_ = false;
  std::string error_;
};

TEST_F(ScannerStops, FullDiskStopsWithFailure101AndKeepsWhatWasWritten) {
  TinyDisk disk(Path("disk"));
  if (!disk.mounted())
    GTEST_SKIP() << "no private tmpfs here: " << disk.error();

  std::string source;
  for (int i = 0; i < 2000; ++i)
    source += "...tag line " + std::to_string(i) + "\r\n";
  Write("full.txt", source);
  RunOptions options = Options({Path("full.txt")});
  options.cwd = Path("disk");
  options.stdout_path = Path("stdout.txt");
  RunResult r = RunProgram(options);
  ASSERT_TRUE(r.exited) << r.Describe();
  EXPECT_EQ(101, r.exit_code) << r.Describe();
  ExpectFailureLine(r.stdout_text, 101);
  EXPECT_TRUE(r.cursor_visible);
  EXPECT_EQ(0, ResultRow(r));

  // What reached the disk is the start of what the whole run would have
  // written, and holds more than the heading.
  CollectionModel model;
  model.Scan(source, common::UpperText(Path("full.txt")));
  std::string kept = ReadFile(Path("disk") + "/" + kCollectionName);
  EXPECT_EQ(1, NormalizeStamps(kept));
  EXPECT_GT(kept.size(), CollectionHeading().size() + 100);
  EXPECT_LT(kept.size(), model.bytes().size());
  EXPECT_EQ(model.bytes().substr(0, kept.size()), kept);
  // A record the disk could only take in part is taken back whole.
  ASSERT_GE(kept.size(), 2u);
  EXPECT_EQ("\r\n", kept.substr(kept.size() - 2)) << "a record was cut short";
}

// Ctrl-C in the middle of a long scan: exit code 255 and nothing of ours on
// the screen or on standard output (the terminal echoes ^C itself).
TEST_F(ScannerStops, CtrlCEndsTheScanWith255AndGivesTheCursorBack) {
  std::string source;
  for (int i = 0; i < 200000; ++i)
    source += "...tag line number " + std::to_string(i) + "\r\n";
  Write("big.txt", source);
  RunOptions options = WithStdoutFile({"big.txt"});
  // The scan is held half way (where it reads from the third MB on) until
  // the Ctrl-C has come.
  auto holds = Holds::Make({"MOVRISKA.EXE:read:big.txt:3000000"});
  holds->AddTo(options);
  options.input = Holds::Once(
      holds, 0, Input{"\x03", {}, [](const Screen& s) {
                        return s.CellText(7, 37) == "\u2588";  // the scan is under way
                      }});
  options.more_input = {Holds::Releasing(holds, 0)};
  RunResult r = RunProgram(options);
  ASSERT_TRUE(r.input_sent) << r.Describe();
  ASSERT_TRUE(r.exited) << "a break ends the program through its own exit\n"
                        << r.Describe();
  EXPECT_EQ(255, r.exit_code) << r.Describe();
  EXPECT_EQ("", r.stdout_text);
  EXPECT_TRUE(r.cursor_visible);
  EXPECT_EQ(0, ResultRow(r)) << r.Describe();
  EXPECT_FALSE(ScreenContains(r, "busqueda")) << r.Describe();
  EXPECT_FALSE(ScreenContains(r, "Runtime error")) << r.Describe();

  // The collection holds whole records only: a prefix of the full run's,
  // ending at a record's end.
  if (CollectionExists()) {
    CollectionModel model;
    std::string expected =
        CollectionHeading() + ModelHeader("BIG.TXT") + "\r\n" + source;
    std::string kept = Collection();
    NormalizeStamps(kept);
    EXPECT_LT(kept.size(), expected.size()) << "the break came after the end";
    EXPECT_EQ(expected.substr(0, kept.size()), kept);
    EXPECT_TRUE(kept.ends_with("\r\n"));
  }
}

// The run stamps use the local date, day first, and the local time (the
// faked clock reads 21:11 on 5 March local time, already the 6th in UTC).
TEST_F(ScannerStops, RunStampsComeFromTheLocalClock) {
  const std::string faketime =
      "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
  if (::access(faketime.c_str(), R_OK) != 0)
    GTEST_SKIP() << "libfaketime is not installed";
  Write("foo.jdt", "...a\r\n");
  RunOptions options = Options({"foo.jdt"});
  const char* asan = std::getenv("ASAN_OPTIONS");
  options.env = {"TERM=xterm",
                 "LANG=C.UTF-8",
                 "LD_PRELOAD=" + faketime,
                 "FAKETIME=@2024-03-05 21:11:12",
                 "FAKETIME_DONT_FAKE_MONOTONIC=1",
                 "TZ=ART3",  // three hours behind UTC: 00:11 on the 6th there
                 std::string("ASAN_OPTIONS=") + (asan ? asan : "") +
                     ":verify_asan_link_order=0"};
  RunResult r = RunProgram(options);
  ASSERT_TRUE(r.exited && r.exit_code == 0) << r.Describe();
  const std::string collection = Collection();
  EXPECT_NE(std::string::npos, collection.find("\r\n05/03/2024 - 21:11:1"))
      << collection;
  EXPECT_TRUE(r.Row(11).starts_with(" Comienzo de busqueda:  21:11:1"))
      << r.Describe();
  EXPECT_TRUE(r.Row(12).starts_with(" Fin de busqueda:       21:11:1"))
      << r.Describe();
}

}  // namespace
}  // namespace e2e
