// text_test.cc: centring, banners, upper case, two-digit fields and the
// existence test.
#include "common/text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_files.h"

namespace common {
namespace {

TEST(Text, CenterTextPadsWithHalfTheSpareColumns) {
  struct Case {
    std::size_t length;
    std::size_t spaces;
  };
  // The indent is half the spare columns of 80, rounded down: 33 characters leave 47 and get 23,
  // 79 leave 1 and get none. Nothing is padded on the right.
  const Case cases[] = {{80, 0}, {79, 0}, {78, 1}, {33, 23}, {39, 20}, {0, 40}};
  for (const Case& c : cases) {
    std::string text(c.length, 'x');
    EXPECT_EQ(std::string(c.spaces, ' ') + text, CenterText(text).str()) << c.length;
  }
}

TEST(Text, BannerLinesAreEmptyBannerAndRule) {
  // The banner has 39 characters, so its indent is (80 - 39) / 2 = 20; the rule has the banner's
  // length and indent.
  auto lines = BannerLines("Varnobelquist Patch v1.0 by Oskavrindel");
  EXPECT_EQ("", lines[0].str());
  EXPECT_EQ(std::string(20, ' ') + "Varnobelquist Patch v1.0 by Oskavrindel", lines[1].str());
  EXPECT_EQ(std::string(20, ' ') + std::string(39, '\xCD'), lines[2].str());
}

TEST(Text, UpperTextTouchesAsciiLettersOnly) {
  EXPECT_EQ("FOO.JDT", UpperText("foo.jdt"));
  // The literal is split because B would be read as a further digit of \xA4. The { comes right
  // behind z in ASCII, so it shows that the range ends at z.
  EXPECT_EQ("A\xA4" "B\x81Z{}", UpperText("a\xA4" "b\x81z{}"));  // CP437 ñ and ü stay
  EXPECT_EQ("", UpperText(""));
}

TEST(Text, PadTwoFrontsOneCharacterOnly) {
  EXPECT_EQ("05", PadTwo("5"));
  EXPECT_EQ("12", PadTwo("12"));
  EXPECT_EQ("123", PadTwo("123"));
  EXPECT_EQ("", PadTwo(""));
  EXPECT_EQ("07", PadTwo(7));
}

TEST(Text, FileExistsOnlyForWhatOpensAndIsNoDirectory) {
  namespace fs = std::filesystem;
  test_support::TempDir scratch;
  const std::string& dir = scratch.path();
  std::ofstream(dir + "/file") << "x";
  fs::create_directory(dir + "/sub");
  ::mkfifo((dir + "/fifo").c_str(), 0600);
  // Nothing is made at /none, so this link exists but leads nowhere: the answer depends on the
  // target, not on the link.
  fs::create_symlink(dir + "/none", dir + "/dangling");
  fs::create_symlink(dir + "/file", dir + "/link");
  struct Case {
    std::string name;
    bool exists;
  };
  const Case cases[] = {
      {"", false},
      {dir + "/file", true},
      {dir + "/link", true},
      {dir + "/none", false},
      {dir + "/dangling", false},
      {dir + "/sub", false},
      {dir + "/fifo", true},  // opens without waiting for a writer
  };
  for (const Case& c : cases) EXPECT_EQ(c.exists, FileExists(c.name)) << c.name;
}

}  // namespace
}  // namespace common
