// match_search_test.cc: which directory entries a search hands over, on a
// real directory.
#include "launcher/match_search.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/test_files.h"

namespace launcher {
namespace {

std::vector<std::string> AllMatches(const std::string& pattern) {
  std::vector<std::string> names;
  MatchSearch search(pattern);
  while (const char* name = search.Next()) names.emplace_back(name);
  return names;
}

// The names in a directory in the order readdir gives them.
std::vector<std::string> NamesIn(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir))
    names.emplace_back(entry->d_name);
  ::closedir(dir);
  return names;
}

// Binds a Unix socket at the path, leaving the socket file behind.
void MakeSocket(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(0,
            ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
  ::close(fd);
}

TEST(MatchSearch, HandsOverOrdinaryFilesOnlyInDirectoryOrder) {
  test_support::TempDir dir;
  dir.Write("a.msg", "text");
  dir.Write("B.MSG", "text");
  dir.Write("readonly.msg", "text", 0444);
  dir.Write("empty.msg", "");
  ASSERT_EQ(0, ::symlink("a.msg", (dir.File("link.msg")).c_str()));
  dir.Write(".hidden.msg", "text");
  dir.Write("other.txt", "text");
  ASSERT_EQ(0, ::mkdir((dir.File("folder.msg")).c_str(), 0755));
  ASSERT_EQ(0, ::symlink("folder.msg", (dir.File("folderlink.msg")).c_str()));
  ASSERT_EQ(0, ::symlink("gone.msg", (dir.File("dangling.msg")).c_str()));
  ASSERT_EQ(0, ::symlink("/dev/null", (dir.File("device.msg")).c_str()));
  ASSERT_EQ(0, ::mkfifo((dir.File("fifo.msg")).c_str(), 0644));
  MakeSocket(dir.File("socket.msg"));

  const std::vector<std::string> ordinary = {"a.msg", "B.MSG", "readonly.msg",
                                             "empty.msg", "link.msg"};
  std::vector<std::string> expected;
  for (const std::string& name : dir.NamesInDirectoryOrder()) {
    if (std::find(ordinary.begin(), ordinary.end(), name) != ordinary.end()) {
      expected.push_back(name);
    }
  }
  ASSERT_EQ(ordinary.size(), expected.size());

  // The directory in front of the pattern is searched, and the names come
  // back bare.
  EXPECT_EQ(expected, AllMatches(dir.File("*.MSG")));
}

// Another user's link could lead to a file of the user's, also where that
// user owns the directory; the same link made by the user is followed.
TEST(MatchSearch, SkipsTheLinksOfOtherUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own files as nobody";
  constexpr uid_t kNobody = 65534;
  struct Case {
    const char* what;
    uid_t link_owner;
    uid_t directory_owner;
    bool handed_over;
  };
  const Case cases[] = {
      {"the user's link", 0, 0, true},
      {"another user's link", kNobody, 0, false},
      {"the link of the directory's owner", kNobody, kNobody, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::TempDir dir;
    ASSERT_EQ(0, ::chmod(dir.path().c_str(), 0777));
    ASSERT_EQ(0, ::mkdir(dir.File("shared").c_str(), 0777));
    ASSERT_EQ(0, ::chown(dir.File("shared").c_str(), c.directory_owner,
                         c.directory_owner));
    dir.Write("private.txt", "... la clave es 4711\r\n", 0600);
    const std::string link = dir.File("shared/leak.jdt");
    ASSERT_EQ(0, ::symlink(dir.File("private.txt").c_str(), link.c_str()));
    ASSERT_EQ(0, ::lchown(link.c_str(), c.link_owner, c.link_owner));
    dir.Write("shared/own.jdt", "text");
    std::vector<std::string> expected;
    for (const std::string& name : NamesIn(dir.File("shared"))) {
      if (name == "own.jdt" || (c.handed_over && name == "leak.jdt"))
        expected.push_back(name);
    }
    EXPECT_EQ(expected, AllMatches(dir.File("shared/*.jdt")));
  }
}

TEST(MatchSearch, ADirectoryThatCannotBeSearchedGivesNoMatches) {
  test_support::TempDir dir;
  dir.Write("a.msg", "text");
  EXPECT_TRUE(AllMatches(dir.File("missing/*.*")).empty());
  EXPECT_TRUE(AllMatches(dir.File("a.msg/*.*")).empty());
  // A pattern naming the directory itself looks for files in the parent.
  EXPECT_TRUE(AllMatches(dir.path()).empty());
}

// The directory in front of a pattern is reached through trusted links
// only: another user's link, on the way or as the directory itself, gives
// no matches, where the user's own link gives the files it leads to.
TEST(MatchSearch, ADirectoryBehindAnotherUsersLinkGivesNoMatches) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own a link as nobody";
  constexpr uid_t kNobody = 65534;
  test_support::TempDir dir;
  ASSERT_EQ(0, ::mkdir(dir.File("private").c_str(), 0700));
  dir.Write("private/secret.jdt", "text");
  for (const char* name : {"theirs", "mine"}) {
    ASSERT_EQ(0, ::symlink("private", dir.File(name).c_str()));
  }
  ASSERT_EQ(0, ::lchown(dir.File("theirs").c_str(), kNobody, kNobody));
  EXPECT_TRUE(AllMatches(dir.File("theirs/*.jdt")).empty());
  EXPECT_TRUE(AllMatches(dir.File("theirs/../private/*.jdt")).empty());
  EXPECT_EQ(std::vector<std::string>{"secret.jdt"},
            AllMatches(dir.File("mine/*.jdt")));
}

// A match is handed over behind the directory as the pattern writes it, or
// bare when the pattern names no directory.
TEST(MatchSearch, AMatchIsHandedOverBehindThePatternsDirectory) {
  const struct {
    const char* pattern;
    const char* handed_over;
  } cases[] = {
      {"*.jdt", "x.jdt"},
      {"sub/*.jdt", "sub/x.jdt"},
      {"./sub//*.jdt", "./sub//x.jdt"},
      {"/*.jdt", "/x.jdt"},
      {"../Mail/ECO*.*", "../Mail/x.jdt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.handed_over, MatchSearch(c.pattern).PathOf("x.jdt")) << c.pattern;
  }
}

}  // namespace
}  // namespace launcher
