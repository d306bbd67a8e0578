// self_check_e2e_test.cc: the built programs check their own file at start.
// A changed copy refuses to run and writes nothing; an installed copy is
// the stamped file itself and runs.
#include <gtest/gtest.h>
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

std::vector<std::string> NonEmptyRowsFrom(const Screen& screen, int first) {
  std::vector<std::string> rows = screen.Rows();
  std::vector<std::string> left;
  for (int row = first; row <= kRows; ++row) {
    if (!rows[row - 1].empty()) left.push_back(rows[row - 1]);
  }
  return left;
}

struct Case {
  const char* what;
  Damage damage;  // nullptr: the copy is untouched
};

TEST(SelfCheck, ChangedScannerRefusesToRunAndWritesNothing) {
  const std::string built = ReadFile(kScanner);
  ASSERT_FALSE(built.empty()) << kScanner;
  const Case cases[] = {
      {"untouched", nullptr},
      {"letter of a text changed",
       [](std::string& p) { ChangeLetterOf(p, common::kUnreadText); }},
      {"byte appended", [](std::string& p) { p.push_back('\0'); }},
      {"digest zeroed, as if never stamped", ZeroTheDigest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string program = built;
    if (c.damage) c.damage(program);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(WriteProgram(dir.File("MOVRISKA.EXE"), program));
    ASSERT_TRUE(WriteFile(dir.File("MSG.TXT"), kMessage));

    RunResult run = RunIn(dir, {dir.File("MOVRISKA.EXE"), "MSG.TXT"});
    ASSERT_TRUE(run.exited) << run.Describe();
    if (!c.damage) {
      // The fixture would have been scanned: the refusals below mean it.
      EXPECT_EQ(0, run.exit_code) << run.Describe();
      EXPECT_TRUE(Exists(dir.File("PESQUIN.TXT")));
      continue;
    }
    EXPECT_EQ(common::kSelfCheckFailedExitCode, run.exit_code)
        << run.Describe();
    EXPECT_FALSE(Exists(dir.File("PESQUIN.TXT")));
    EXPECT_EQ("", run.screen.Text()) << "the refusal shows nothing";
    EXPECT_TRUE(run.cursor_visible);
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

TEST(SelfCheck, ChangedLauncherShowsItsBannerAndRunsNothing) {
  const std::string built = ReadFile(kLauncher);
  ASSERT_FALSE(built.empty()) << kLauncher;
  const Case cases[] = {
      {"untouched", nullptr},
      {"letter of a text changed",
       [](std::string& p) { ChangeLetterOf(p, common::kUnreadText); }},
      {"byte appended", [](std::string& p) { p.push_back('\0'); }},
  };
  const std::string banner =
      std::string(20, ' ') + "Varnobelquist Patch v1.0 by Oskavrindel";
  std::string rule = std::string(20, ' ');
  for (int i = 0; i < 39; ++i) rule += "\u2550";

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string program = built;
    if (c.damage) c.damage(program);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(WriteProgram(dir.File("MOVRIPEL.EXE"), program));
    ASSERT_TRUE(WriteProgram(dir.File("MOVRISKA.EXE"), ReadFile(kScanner)));
    ASSERT_TRUE(WriteFile(dir.File("MSG.TXT"), kMessage));

    RunResult run = RunIn(dir, {dir.File("MOVRIPEL.EXE"), "*.TXT"});
    ASSERT_TRUE(run.exited) << run.Describe();
    EXPECT_EQ("", run.Row(1)) << run.Describe();
    EXPECT_EQ(banner, run.Row(2)) << run.Describe();
    EXPECT_EQ(rule, run.Row(3)) << run.Describe();
    if (!c.damage) {
      EXPECT_EQ(0, run.exit_code) << run.Describe();
      EXPECT_TRUE(Exists(dir.File("PESQUIN.TXT")));
      continue;
    }
    EXPECT_EQ(common::kSelfCheckFailedExitCode, run.exit_code)
        << run.Describe();
    EXPECT_EQ(std::vector<std::string>{}, NonEmptyRowsFrom(run.screen, 4))
        << "nothing beyond the banner";
    EXPECT_FALSE(Exists(dir.File("PESQUIN.TXT")));
  }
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
    for (const char* page : {"MOVRISKA.EXE.1", "MOVRIPEL.EXE.1"}) {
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
