// self_check_e2e_test.cc: the built programs check their own file at start.
// A changed copy refuses to run and writes nothing; an installed copy is
// the stamped file itself and runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/digest_field.h"
#include "common/self_check.h"
#include "tests/e2e/pty_harness.h"

namespace e2e {
namespace {

const std::string kBuildDir = MOVRI_BUILD_DIR;
const std::string kScanner = kBuildDir + "/MOVRISKA.EXE";
const std::string kLauncher = kBuildDir + "/MOVRIPEL.EXE";

// A message with one tag line, so that a scan that ran leaves a collection.
const char kMessage[] =
    "Hola a todos.\r\n\r\n... Si funciona, no lo toques.\r\n";

bool WriteProgram(const std::string& path, const std::string& bytes) {
  return WriteFile(path, bytes) && ::chmod(path.c_str(), 0755) == 0;
}

bool Exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// A change to a program file, as a disk error or a patch would make it.
using Damage = void (*)(std::string& program);

// Changes one letter of the first occurrence of `text`: a text constant,
// which no code reads.
void ChangeLetterOf(std::string& program, const std::string& text) {
  std::size_t at = program.find(text);
  ASSERT_NE(std::string::npos, at) << "no \"" << text << "\" in the program";
  program[at + 1] ^= 0x20;  // the letter's case
}

void ZeroTheDigest(std::string& program) {
  const unsigned char bytes[] = {COMMON_DIGEST_MARKER_BYTES};
  const std::string marker(reinterpret_cast<const char*>(bytes), sizeof bytes);
  std::size_t at = program.find(marker);
  ASSERT_NE(std::string::npos, at) << "no digest field in the program";
  std::fill_n(program.begin() + at + marker.size(), common::kDigestSize, 0);
}

RunResult RunIn(const TempDir& dir, std::vector<std::string> argv,
                Terminal terminal = Terminal::kPty) {
  RunOptions options;
  options.argv = std::move(argv);
  options.cwd = dir.path();
  options.terminal = terminal;
  return RunProgram(options);
}

// The screen's rows down to the last one that shows something.
std::vector<std::string> ShownRows(const Screen& screen) {
  std::vector<std::string> rows = screen.Rows();
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

// What each program is run on, and what it shows before it could refuse.
struct Program {
  const char* name;
  std::string built;
  std::vector<std::string> args;
  std::vector<std::string> head;  // rows shown ahead of the check's verdict
};

std::vector<std::string> LauncherBannerRows() {
  std::string rule = std::string(20, ' ');
  for (int i = 0; i < 39; ++i) rule += "\u2550";
  return {"", std::string(20, ' ') + "Varnobelquist Patch v1.0 by Oskavrindel",
          rule};
}

const Program kScannerProgram = {"MOVRISKA.EXE", kScanner, {"MSG.TXT"}, {}};
const Program kLauncherProgram = {
    "MOVRIPEL.EXE", kLauncher, {"*.TXT"}, LauncherBannerRows()};

// A directory with the message and both programs, `program` as `bytes`.
void SetUpDir(const TempDir& dir, const Program& program,
              const std::string& bytes) {
  ASSERT_TRUE(WriteProgram(dir.File("MOVRISKA.EXE"), ReadFile(kScanner)));
  ASSERT_TRUE(WriteProgram(dir.File(program.name), bytes));
  ASSERT_TRUE(WriteFile(dir.File("MSG.TXT"), kMessage));
}

std::vector<std::string> ArgvOf(const TempDir& dir, const Program& program) {
  std::vector<std::string> argv = {dir.File(program.name)};
  argv.insert(argv.end(), program.args.begin(), program.args.end());
  return argv;
}

TEST(SelfCheck, ChangedProgramRefusesToRunAndWritesNothing) {
  struct Case {
    const Program* program;
    const char* what;
    Damage damage;  // nullptr: the copy is untouched
  };
  const Case cases[] = {
      {&kScannerProgram, "untouched", nullptr},
      {&kScannerProgram, "letter of a text changed",
       [](std::string& p) { ChangeLetterOf(p, common::kUnreadText); }},
      {&kScannerProgram, "byte appended",
       [](std::string& p) { p.push_back('\0'); }},
      {&kScannerProgram, "digest zeroed, as if never stamped", ZeroTheDigest},
      {&kLauncherProgram, "untouched", nullptr},
      {&kLauncherProgram, "letter of a text changed",
       [](std::string& p) { ChangeLetterOf(p, common::kUnreadText); }},
      {&kLauncherProgram, "byte appended",
       [](std::string& p) { p.push_back('\0'); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program->name) + ": " + c.what);
    std::string program = ReadFile(c.program->built);
    ASSERT_FALSE(program.empty()) << c.program->built;
    if (c.damage) c.damage(program);
    ASSERT_FALSE(HasFatalFailure());
    TempDir dir;
    SetUpDir(dir, *c.program, program);
    ASSERT_FALSE(HasFatalFailure());

    RunResult run = RunIn(dir, ArgvOf(dir, *c.program));
    ASSERT_TRUE(run.exited) << run.Describe();
    std::vector<std::string> rows = ShownRows(run.screen);
    EXPECT_EQ(c.program->head,
              std::vector<std::string>(
                  rows.begin(),
                  rows.begin() + std::min(rows.size(), c.program->head.size())))
        << run.Describe();
    if (!c.damage) {
      // The fixture would have been scanned: the refusals below mean it.
      EXPECT_EQ(0, run.exit_code) << run.Describe();
      EXPECT_TRUE(Exists(dir.File("PESQUIN.TXT")));
      continue;
    }
    EXPECT_EQ(common::kSelfCheckFailedExitCode, run.exit_code)
        << run.Describe();
    EXPECT_FALSE(Exists(dir.File("PESQUIN.TXT")));
    EXPECT_EQ(c.program->head, rows) << "the refusal shows nothing of its own\n"
                                     << run.Describe();
    EXPECT_TRUE(run.cursor_visible);
  }
}

// Runs `argv` under strace with every open of /proc/self/exe failing with
// `error`; nothing else the program does is touched.
std::vector<std::string> WithOwnFileOpenFailing(
    const char* error, const std::vector<std::string>& argv) {
  std::vector<std::string> wrapped = {
      "/bin/sh", "-c",
      // strace's own notes would land on the terminal, and a sanitizer
      // build's leak check cannot run under a tracer.
      "exec 2>/dev/null; "
      "export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\"; "
      "exec strace -o /dev/null -P /proc/self/exe "
      "-e trace=openat -e inject=openat:error=\"$0\" \"$@\"",
      error};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

TEST(SelfCheck, OwnFileUnreadableForWantOfAResourceIsThatFailure) {
  struct Case {
    const Program* program;
    const char* what;
    const char* injected;  // errno for the open of the program's own file
    int descriptors;       // limit on open files, 0 for none
    bool no_arguments;
    int exit_code;
    std::string failure;  // the row after the head, up to the line number
  };
  const Case cases[] = {
      {&kScannerProgram, "no descriptor left", "EMFILE", 0, false, 4,
       "Runtime error 004 at 000A:"},
      {&kScannerProgram, "system's file table full", "ENFILE", 0, false, 4,
       "Runtime error 004 at 000A:"},
      {&kScannerProgram, "no memory", "ENOMEM", 0, false, 203,
       "Runtime error 203 at 000A:"},
      {&kLauncherProgram, "no descriptor left", "EMFILE", 0, false, 4,
       "Runtime error 004 at 0009:"},
      {&kLauncherProgram, "no memory", "ENOMEM", 0, false, 203,
       "Runtime error 203 at 0009:"},
      // One descriptor to spare: the check takes it and gives it back
      // before the terminal is opened, and the usage screen follows.
      {&kLauncherProgram, "ulimit -n 4", nullptr, 4, true, 1, ""},
      {&kScannerProgram, "ulimit -n 4", nullptr, 4, true, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program->name) + ": " + c.what);
    TempDir dir;
    SetUpDir(dir, *c.program, ReadFile(c.program->built));
    ASSERT_FALSE(HasFatalFailure());

    RunOptions options;
    options.argv = ArgvOf(dir, *c.program);
    if (c.no_arguments) options.argv.resize(1);
    if (c.injected) {
      options.argv = WithOwnFileOpenFailing(c.injected, options.argv);
    }
    options.cwd = dir.path();
    if (c.descriptors > 0) {
      const rlim_t limit = static_cast<rlim_t>(c.descriptors);
      options.child_setup = [limit] {
        // Only the standard three reach the program, whatever the test
        // runner left open.
        for (int fd = 3; fd < 1024; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        const rlimit descriptors = {limit, limit};
        return ::setrlimit(RLIMIT_NOFILE, &descriptors) == 0;
      };
    }
    RunResult run = RunProgram(options);
    ASSERT_TRUE(run.exited) << run.Describe();
    EXPECT_EQ(c.exit_code, run.exit_code) << run.Describe();
    EXPECT_FALSE(Exists(dir.File("PESQUIN.TXT")));

    std::vector<std::string> rows = ShownRows(run.screen);
    const std::vector<std::string>& head = c.program->head;
    ASSERT_GT(rows.size(), head.size()) << run.Describe();
    EXPECT_EQ(head, std::vector<std::string>(rows.begin(),
                                             rows.begin() + head.size()))
        << run.Describe();
    if (c.failure.empty()) {
      EXPECT_NE(rows.end(), std::find_if(rows.begin(), rows.end(),
                                         [](const std::string& row) {
                                           return row == "Sintaxis:" ||
                                                  row == "Modo de uso:";
                                         }))
          << "the usage screen\n"
          << run.Describe();
      continue;
    }
    EXPECT_EQ(c.failure, rows[head.size()].substr(0, c.failure.size()))
        << run.Describe();
    EXPECT_EQ(head.size() + 1, rows.size()) << run.Describe();
  }
}

TEST(SelfCheck, StrippedScannerRefusesToRun) {
  if (!Exists("/usr/bin/strip")) GTEST_SKIP() << "no /usr/bin/strip";
  TempDir dir;
  ASSERT_TRUE(WriteProgram(dir.File("MOVRISKA.EXE"), ReadFile(kScanner)));
  RunResult strip =
      RunIn(dir, {"/usr/bin/strip", dir.File("MOVRISKA.EXE")}, Terminal::kNone);
  ASSERT_TRUE(strip.exited && strip.exit_code == 0) << strip.Describe();

  RunResult run = RunIn(dir, {dir.File("MOVRISKA.EXE")});
  EXPECT_TRUE(run.exited && run.exit_code == common::kSelfCheckFailedExitCode)
      << run.Describe();
}

// Installs the build into a fresh prefix; `extra` goes on the command line.
void Install(const std::string& prefix, const std::string& extra) {
  RunOptions options;
  options.argv = {"/bin/sh", "-c",
                  "cmake --install \"$0\" --prefix \"$1\" " + extra + " >&2",
                  kBuildDir, prefix};
  options.terminal = Terminal::kNone;
  options.timeout = std::chrono::seconds(120);
  RunResult run = RunProgram(options);
  ASSERT_TRUE(run.exited && run.exit_code == 0)
      << run.Describe() << run.stderr_text;
}

TEST(SelfCheck, InstalledProgramsAreTheStampedFilesAndRun) {
  // --strip too: packagers ask for it, and it must not touch the programs.
  for (const char* extra : {"", "--strip"}) {
    SCOPED_TRACE(std::string("cmake --install ") + extra);
    TempDir prefix;
    Install(prefix.path(), extra);
    ASSERT_FALSE(HasFatalFailure());

    const std::string bin = prefix.File("bin");
    EXPECT_EQ(ReadFile(kScanner), ReadFile(bin + "/MOVRISKA.EXE"));
    EXPECT_EQ(ReadFile(kLauncher), ReadFile(bin + "/MOVRIPEL.EXE"));
    EXPECT_FALSE(Exists(bin + "/MOVRISKA_LITERAL.EXE"));
    for (const char* page : {"MOVRISKA.EXE.1.gz", "MOVRIPEL.EXE.1.gz"}) {
      EXPECT_TRUE(Exists(prefix.File("share/man/man1/") + page)) << page;
    }

    // A message directory set up as the manual page says: both programs
    // linked in, the launcher run from there.
    TempDir dir;
    for (const char* name : {"MOVRISKA.EXE", "MOVRIPEL.EXE"}) {
      ASSERT_EQ(0,
                ::symlink((bin + "/" + name).c_str(), dir.File(name).c_str()));
    }
    ASSERT_TRUE(WriteFile(dir.File("MSG.TXT"), kMessage));
    RunResult run = RunIn(dir, {dir.File("MOVRIPEL.EXE"), "*.TXT"});
    EXPECT_TRUE(run.exited && run.exit_code == 0) << run.Describe();
    EXPECT_NE(std::string::npos,
              ReadFile(dir.File("PESQUIN.TXT"))
                  .find("... Si funciona, no lo toques.\r\n"))
        << run.Describe();
  }
}

}  // namespace
}  // namespace e2e
