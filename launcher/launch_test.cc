// launch_test.cc: the launcher's run sequence against a stand-in scanner
// that records how it was started.
#include "launcher/launch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/charset.h"
#include "common/console.h"
#include "common/failure.h"
#include "tests/support/test_files.h"

namespace launcher {
namespace {

constexpr common::SelfCheck kPassingSelfCheck{
    common::SelfCheck::Verdict::kPasses};
constexpr common::SelfCheck kFailingSelfCheck{
    common::SelfCheck::Verdict::kChanged};

class LaunchTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, ::chdir(dir_.path().c_str()));
    common::InstallBreakHandler();
    common::ClearBreak();
  }
  // The stand-in (launcher/stand_in_scanner.cc) as the scanner's file, with
  // `mode`.
  void InstallScanner(mode_t mode = 0755) {
    const std::string path = dir_.File("MOVRISKA.EXE");
    std::filesystem::copy_file(
        STAND_IN_SCANNER, path,
        std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(0, ::chmod(path.c_str(), mode));
  }

  void TearDown() override {
    common::ClearBreak();
    ::signal(SIGINT, SIG_DFL);
    if (screen_fd_ >= 0) ::close(screen_fd_);
    EXPECT_EQ(0, ::chdir("/"));
  }

  int Launch(std::vector<std::string_view> args,
             common::SelfCheck self_check = kPassingSelfCheck) {
    // No extension, so that no pattern of these tests matches it.
    screen_path_ = dir_.File("SCREEN");
    if (screen_fd_ >= 0) ::close(screen_fd_);
    screen_fd_ = ::open(screen_path_.c_str(),
                        O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    common::Console::Setup setup;
    setup.plain_fd = screen_fd_;
    setup.glyphs = common::GlyphsFor("UTF-8");
    int code;
    {
      common::Console console(setup);
      code = RunLauncher(args, console, self_check);
    }
    return code;
  }

  // The scanner runs, one line each, in the order they happened.
  std::vector<std::string> Runs() const {
    std::vector<std::string> runs;
    std::ifstream in(dir_.File("RUNS"));
    for (std::string line; std::getline(in, line);) runs.push_back(line);
    return runs;
  }

  std::string Screen() const {
    std::ifstream in(screen_path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The run lines expected for these names, in the directory's order.
  std::vector<std::string> ExpectedRuns(
      const std::vector<std::string>& names) const {
    std::vector<std::string> runs;
    for (const std::string& name : dir_.NamesInDirectoryOrder()) {
      for (const std::string& wanted : names) {
        if (name == wanted)
          runs.push_back("./MOVRISKA.EXE|" + name + "|default");
      }
    }
    return runs;
  }

  test_support::TempDir dir_;
  std::string screen_path_;
  int screen_fd_ = -1;
};

const std::string kBannerScreen = "\n" + std::string(20, ' ') +
                                  "Varnobelquist Patch v1.0 by Oskavrindel\n" +
                                  std::string(20, ' ') +
                                  [] {
                                    std::string rule;
                                    for (int i = 0; i < 39; ++i)
                                      rule += "\u2550";
                                    return rule;
                                  }() +
                                  "\n";

TEST_F(LaunchTest, HandsEachMatchOverAsOneArgumentWithoutAShell) {
  InstallScanner();
  const std::vector<std::string> names = {"plain.msg", "two words.MSG",
                                          "$(touch made-by-shell); 'q' *.msg"};
  for (const std::string& name : names) dir_.Write(name, "text");
  dir_.Write("other.txt", "text");

  EXPECT_EQ(0, Launch({"*.msg"}));

  EXPECT_EQ(ExpectedRuns(names), Runs());
  EXPECT_FALSE(std::filesystem::exists(dir_.File("made-by-shell")));
  // The banner is all the launcher shows of its own.
  EXPECT_EQ(kBannerScreen, Screen());
}

TEST_F(LaunchTest, EveryArgumentIsAPatternOfItsOwnHandledInOrder) {
  InstallScanner();
  dir_.Write("b.msg", "text");
  dir_.Write("a.msg", "text");
  dir_.Write("c.txt", "text");

  EXPECT_EQ(0, Launch({"b.msg", "a.msg", "nothing.*", "*.TXT"}));

  EXPECT_EQ((std::vector<std::string>{"./MOVRISKA.EXE|b.msg|default",
                                      "./MOVRISKA.EXE|a.msg|default",
                                      "./MOVRISKA.EXE|c.txt|default"}),
            Runs());
}

TEST_F(LaunchTest, ACtrlCDuringAScanIsTheScannersAlone) {
  InstallScanner();
  const std::vector<std::string> names = {"interrupt.msg", "next.msg"};
  for (const std::string& name : names) dir_.Write(name, "text");

  // The stand-in starts with the default SIGINT, although the launcher
  // ignores it meanwhile; the SIGINT it sends the launcher neither stops
  // the launch nor counts as a break afterwards.
  EXPECT_EQ(0, Launch({"*.MSG"}));
  EXPECT_EQ(ExpectedRuns(names), Runs());
  EXPECT_FALSE(common::BreakPending());

  // The launcher's own handling is back once the runs are over.
  struct sigaction now {};
  ::sigaction(SIGINT, nullptr, &now);
  EXPECT_NE(SIG_IGN, now.sa_handler);
  EXPECT_NE(SIG_DFL, now.sa_handler);
}

// A failing run does not stop the batch, but the batch then ends with a
// code of its own; a missing file (1) and a Ctrl-C (255, or SIGINT itself)
// are the scan's ordinary ends.
TEST_F(LaunchTest, AScannerThatFailsDoesNotStopTheLaunchButMarksItsEnd) {
  InstallScanner();
  struct Case {
    const char* name;
    int batch_exit_code;
  };
  const Case cases[] = {
      {"done.msg", 0},          {"code1.msg", 0},
      {"code255.msg", 0},       {"sigint.msg", 0},
      {"fail.msg", kScanFailedExitCode},
      {"code33.msg", kScanFailedExitCode},
      {"code2.msg", kScanFailedExitCode},
      {"killed.msg", kScanFailedExitCode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(dir_.File("RUNS").c_str());
    const std::vector<std::string> names = {c.name, "after.msg"};
    for (const std::string& name : names) dir_.Write(name, "text");
    EXPECT_EQ(c.batch_exit_code, Launch({c.name, "after.msg"}));
    EXPECT_EQ((std::vector<std::string>{
                  "./MOVRISKA.EXE|" + std::string(c.name) + "|default",
                  "./MOVRISKA.EXE|after.msg|default"}),
              Runs());
    EXPECT_EQ(kBannerScreen, Screen());
    ::unlink(dir_.File(c.name).c_str());
  }
}

// A scanner that cannot be started is reported for every match, the search
// goes on, and the launch ends with a code of its own.
TEST_F(LaunchTest, ARunThatCannotStartIsReportedAndTheSearchGoesOn) {
  InstallScanner(0644);  // no execute bit
  dir_.Write("b.msg", "text");
  dir_.Write("a.msg", "text");
  EXPECT_EQ(kStartFailedExitCode, Launch({"b.msg", "a.msg"}));
  EXPECT_TRUE(Runs().empty());
  const std::string reason = "sin permiso de ejecucion";
  EXPECT_EQ(kBannerScreen + "\n MOVRISKA.EXE no se pudo ejecutar para B.MSG: " +
                reason + "\n\n MOVRISKA.EXE no se pudo ejecutar para A.MSG: " +
                reason + "\n",
            Screen());
}

TEST_F(LaunchTest, StopsBeforeSearchingOnAFailedCheckOrAnEmptyFirstArgument) {
  InstallScanner();
  dir_.Write("a.msg", "text");

  EXPECT_EQ(2, Launch({"*.MSG"}, kFailingSelfCheck));
  EXPECT_EQ(kBannerScreen, Screen());

  // An empty first argument is no argument, whatever follows it.
  EXPECT_EQ(1, Launch({"", "*.MSG"}));
  EXPECT_NE(std::string::npos, Screen().find("\nSintaxis:\n"));

  EXPECT_TRUE(Runs().empty());
}

TEST_F(LaunchTest, ABreakNotedBeforeTheBannerEndsTheLauncher) {
  InstallScanner();
  dir_.Write("a.msg", "text");
  ::raise(SIGINT);
  EXPECT_THROW(Launch({"*.MSG"}), common::UserBreak);
  EXPECT_TRUE(Runs().empty());
}

}  // namespace
}  // namespace launcher
