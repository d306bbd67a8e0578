// failure_test.cc: failure numbers and the failure line.
#include "common/failure.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(Failure, ErrorNumbersMapToFailureNumbers) {
  struct Case {
    int error;
    int number;
  };
  const Case cases[] = {
      {ENOTDIR, 3}, {ENAMETOOLONG, 3}, {EMFILE, 4}, {ENFILE, 4},  {EACCES, 5},
      {EPERM, 5},   {EISDIR, 5},       {EBADF, 6},  {EROFS, 150}, {ENOSPC, 101},
      {EDQUOT, 101}, {EFBIG, 101},     {ENXIO, 152}, {ENODEV, 152}, {ENOMEDIUM, 152},
      {EIO, 162},   {ELOOP, 162},
  };
  for (const Case& c : cases) EXPECT_EQ(c.number, FailureNumberFor(c.error)) << c.error;
  EXPECT_EQ(2, FailureNumberFor(ENOENT, "missing.txt"));
  EXPECT_EQ(2, FailureNumberFor(ENOENT, "/tmp/missing.txt"));
  EXPECT_EQ(3, FailureNumberFor(ENOENT, "/no/such/dir/missing.txt"));
}

TEST(Failure, LineGivesNumberFileAndLineInUpperCaseHex) {
  FailureStop stop{5};
  std::string line = FailureLine(stop);
  // This file is not among the program's sources: file number 0.
  char expected[64];
  std::snprintf(expected, sizeof expected, "Runtime error 005 at 0000:%04X.\r\n",
                static_cast<unsigned>(stop.where.line()));
  EXPECT_EQ(expected, line);
  EXPECT_EQ(2, SourceFileNumber("/src/scanner/scan.cc"));
  EXPECT_EQ(6, SourceFileNumber("text_file.cc"));
  EXPECT_EQ("Runtime error 162 at 0000:", FailureLine(FailureStop{162}).substr(0, 26));
}

// The sources of the programs, as the build has them.
const std::filesystem::path kSourceDir = MOVRI_SOURCE_DIR;

std::string SourceText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// True when the file, or a header of the project it includes, however
// deeply, raises a failure stop or takes the site of a failing call: any
// file that includes such a header can be the site a failure line names.
bool CanNameItselfInAFailureLine(const std::filesystem::path& path,
                                 std::set<std::filesystem::path>* seen) {
  if (!seen->insert(path).second) return false;
  const std::string text = SourceText(path);
  static const std::regex kRaises(
      R"(\bFail(WithErrno)?\s*\(|\bFailureStop\s*\{|source_location|\bSite\b)");
  if (std::regex_search(text, kRaises)) return true;
  static const std::regex kInclude(R"re(#include\s+"([^"]+)")re");
  for (std::sregex_iterator it(text.begin(), text.end(), kInclude), end;
       it != end; ++it) {
    const std::filesystem::path header = kSourceDir / (*it)[1].str();
    if (std::filesystem::exists(header) &&
        CanNameItselfInAFailureLine(header, seen)) {
      return true;
    }
  }
  return false;
}

TEST(Failure, EverySourceThatCanBeAFailureSiteHasItsNumber) {
  int looked_at = 0;
  for (const char* folder : {"common", "scanner", "launcher"}) {
    for (const auto& entry :
         std::filesystem::directory_iterator(kSourceDir / folder)) {
      const std::filesystem::path& path = entry.path();
      const std::string name = path.filename().string();
      if (path.extension() != ".cc" || name.ends_with("_test.cc")) continue;
      // Where the stop is defined, never where one is raised.
      if (name == "failure.cc") continue;
      std::set<std::filesystem::path> seen;
      if (!CanNameItselfInAFailureLine(path, &seen)) continue;
      ++looked_at;
      EXPECT_NE(0, SourceFileNumber(name))
          << folder << "/" << name
          << " can be named in a failure line but has no number";
    }
  }
  EXPECT_GT(looked_at, 5) << "no sources found under " << kSourceDir;
}

}  // namespace
}  // namespace common
