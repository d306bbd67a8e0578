// failure_test.cc: failure numbers and the failure line.
#include "common/failure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace common {
namespace {

TEST(Failure, ErrorNumbersMapToFailureNumbers) {
  struct Case {
    int error;
    int number;
  };
  const Case cases[] = {
      {ENOTDIR, 3}, {ENAMETOOLONG, 3}, {EMFILE, 4},      {ENFILE, 4},
      {EACCES, 5},  {EPERM, 5},        {EISDIR, 5},      {EBADF, 6},
      {EROFS, 150}, {ENOSPC, 101},     {EDQUOT, 101},    {EFBIG, 101},
      {ENXIO, 152}, {ENODEV, 152},     {ENOMEDIUM, 152}, {EIO, 162},
      {ELOOP, 162},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.number, FailureNumberFor(c.error)) << c.error;
  EXPECT_EQ(2, FailureNumberFor(ENOENT, "missing.txt"));
  EXPECT_EQ(2, FailureNumberFor(ENOENT, "/tmp/missing.txt"));
  EXPECT_EQ(3, FailureNumberFor(ENOENT, "/no/such/dir/missing.txt"));
}

TEST(Failure, LineGivesNumberFileAndLineInUpperCaseHex) {
  FailureStop stop{5};
  std::string line = FailureLine(stop);
  // This file declares no number: file number 0.
  char expected[64];
  std::snprintf(expected, sizeof expected,
                "Runtime error 005 at 0000:%04X.\r\n",
                static_cast<unsigned>(stop.where.line()));
  EXPECT_EQ(expected, line);
  EXPECT_EQ("Runtime error 162 at 0000:",
            FailureLine(FailureStop{162}).substr(0, 26));
}

// The numbers come from the files linked into the program, by file name.
TEST(Failure, SourceNumbersAreTheOnesTheLinkedFilesDeclare) {
  EXPECT_EQ(6, SourceFileNumber("text_file.cc"));
  EXPECT_EQ(6, SourceFileNumber("/src/common/text_file.cc"));
  EXPECT_EQ(8, SourceFileNumber("console.cc"));
  EXPECT_EQ(0, SourceFileNumber("failure_test.cc"));
  EXPECT_EQ(0, SourceFileNumber("text_file.h"));
  EXPECT_EQ(0, SourceFileNumber(""));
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

// The number a source file declares (source_number.h), or 0.
int DeclaredNumber(const std::filesystem::path& path) {
  static const std::regex kDeclaration(
      R"(^\s*MOVRI_SOURCE_NUMBER\(\s*([0-9]+)\s*\)\s*;)",
      std::regex::multiline);
  const std::string text = SourceText(path);
  std::smatch match;
  return std::regex_search(text, match, kDeclaration) ? std::stoi(match[1]) : 0;
}

// Every file that can be named in a failure line declares a number, no two
// files of one program share a number or a name, and the numbers users have
// seen stay with their files.
TEST(Failure, EverySourceThatCanBeAFailureSiteHasItsNumber) {
  const std::map<std::string, int> kSeenByUsers = {
      {"scanner/run.cc", 1},        {"scanner/scan.cc", 2},
      {"scanner/batch.cc", 3},      {"scanner/collection.cc", 4},
      {"scanner/line_index.cc", 5}, {"common/text_file.cc", 6},
      {"scanner/timing.cc", 7},     {"common/console.cc", 8},
      {"launcher/launch.cc", 9},    {"scanner/main.cc", 10},
      {"launcher/main.cc", 10},     {"common/terminal.cc", 11},
  };
  // Each program's files: its own folder's and the library's.
  std::map<std::string, std::map<std::string, int>> numbered;  // folder -> file
  int looked_at = 0;
  for (const char* folder : {"common", "scanner", "launcher"}) {
    for (const auto& entry :
         std::filesystem::directory_iterator(kSourceDir / folder)) {
      const std::filesystem::path& path = entry.path();
      const std::string name = path.filename().string();
      if (path.extension() != ".cc" || name.ends_with("_test.cc")) continue;
      // Where the stop is defined, never where one is raised.
      if (name == "failure.cc") continue;
      const std::string file = std::string(folder) + "/" + name;
      const int number = DeclaredNumber(path);
      std::set<std::filesystem::path> seen;
      if (number == 0 && !CanNameItselfInAFailureLine(path, &seen)) continue;
      ++looked_at;
      EXPECT_NE(0, number)
          << file << " can be named in a failure line but declares no number: "
          << "add MOVRI_SOURCE_NUMBER(n); with the next free n";
      if (auto known = kSeenByUsers.find(file); known != kSeenByUsers.end()) {
        EXPECT_EQ(known->second, number) << file << " changed its number";
      }
      if (number != 0) numbered[folder][name] = number;
    }
  }
  EXPECT_GT(looked_at, 5) << "no sources found under " << kSourceDir;
  for (const char* program : {"scanner", "launcher"}) {
    std::map<int, std::string> by_number;
    std::set<std::string> names;
    for (const char* folder : {"common", program}) {
      for (const auto& [name, number] : numbered[folder]) {
        const std::string file = std::string(folder) + "/" + name;
        EXPECT_TRUE(names.insert(name).second)
            << program << " has two numbered files named " << name;
        auto [at, fresh] = by_number.emplace(number, file);
        EXPECT_TRUE(fresh) << file << " and " << at->second << " share number "
                           << number << " in " << program;
      }
    }
  }
}

}  // namespace
}  // namespace common
