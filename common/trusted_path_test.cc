#include "common/trusted_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "gtest/gtest.h"
#include "tests/support/name_swapper.h"
#include "tests/support/test_files.h"

namespace common {
namespace {

// Must differ from root, the user that the test needing it runs as.
constexpr uid_t kNobody = 65534;

// What opening `path` for reading comes to: the bytes, or why not.
std::string Outcome(const std::string& path) {
  int error = 0;
  bool refused = false;
  UniqueFd fd = OpenTrusted(path, O_RDONLY, &error, &refused);
  // Asked first because a refusal also sets the error to EACCES and would otherwise read as an
  // ordinary errno.
  if (refused) return "refused";
  if (!fd.valid()) return "errno " + std::to_string(error);
  char buf[64];
  ssize_t n = ::read(fd.get(), buf, sizeof buf);
  return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

TEST(TrustedPathTest, FollowsTheUsersOwnLinksAndPlainNames) {
  test_support::TempDir dir;
  ASSERT_TRUE(test_support::WriteFile(dir.File("real"), "bytes"));
  ASSERT_EQ(::mkdir(dir.File("sub").c_str(), 0755), 0);
  ASSERT_TRUE(test_support::WriteFile(dir.File("sub/inner"), "inner"));
  ASSERT_EQ(::symlink("real", dir.File("rel").c_str()), 0);
  ASSERT_EQ(::symlink(dir.File("real").c_str(), dir.File("abs").c_str()), 0);
  ASSERT_EQ(::symlink("rel", dir.File("chain").c_str()), 0);
  ASSERT_EQ(::symlink("sub", dir.File("subdir").c_str()), 0);
  // A link to itself never reaches a file; the walk gives up with ELOOP at the 41st link, one more
  // than kMaxLinks.
  ASSERT_EQ(::symlink("loop", dir.File("loop").c_str()), 0);
  struct Case {
    std::string path, expected;
  } cases[] = {
      {dir.File("real"), "bytes"},
      {dir.File("rel"), "bytes"},
      {dir.File("abs"), "bytes"},
      {dir.File("chain"), "bytes"},
      {dir.File("subdir/inner"), "inner"},
      {dir.File("sub/../real"), "bytes"},
      {dir.File("missing"), "errno " + std::to_string(ENOENT)},
      {dir.File("missing/x"), "errno " + std::to_string(ENOENT)},
      {dir.File("real/x"), "errno " + std::to_string(ENOTDIR)},
      {dir.File("loop"), "errno " + std::to_string(ELOOP)},
  };
  for (const Case& c : cases) EXPECT_EQ(Outcome(c.path), c.expected) << c.path;
}

TEST(TrustedPathTest, ADanglingLinkNamesWhereItPoints) {
  test_support::TempDir dir;
  ASSERT_EQ(::symlink("target", dir.File("link").c_str()), 0);
  TrustedPlace place = ResolveTrusted(dir.File("link"));
  ASSERT_EQ(place.error, 0);
  EXPECT_TRUE(place.through_link);
  // The missing target is no error, as it is the last name: the place names what could be created
  // there.
  EXPECT_EQ(place.name, "target");
  EXPECT_FALSE(ResolveTrusted(dir.File("plain")).through_link);
}

TEST(TrustedPathTest, TheKernelsOwnLinksLeadToTheOpenFile) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ASSERT_EQ(::write(pipe_fds[1], "piped", 5), 5);
  ::close(pipe_fds[1]);
  // The last name is a link of the kernel's own whose text names no file for a pipe, so it can be
  // opened only by following it.
  std::string path = "/dev/fd/" + std::to_string(pipe_fds[0]);
  EXPECT_EQ(Outcome(path), "piped");
  ::close(pipe_fds[0]);
}

// Another user's link is refused wherever it stands, also in a directory
// of theirs: the owner of a directory does not choose where the user goes.
TEST(TrustedPathTest, RefusesALinkOfAnotherUserWhereverItStands) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own a link as nobody";
  test_support::TempDir dir;
  ASSERT_TRUE(test_support::WriteFile(dir.File("secret"), "secret"));
  ASSERT_EQ(::symlink("secret", dir.File("planted").c_str()), 0);
  ASSERT_EQ(::lchown(dir.File("planted").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::mkdir(dir.File("theirs").c_str(), 0777), 0);
  ASSERT_EQ(::chown(dir.File("theirs").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::symlink("../secret", dir.File("theirs/own").c_str()), 0);
  ASSERT_EQ(::lchown(dir.File("theirs/own").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::symlink("theirs", dir.File("via").c_str()), 0);
  ASSERT_EQ(::lchown(dir.File("via").c_str(), kNobody, kNobody), 0);
  for (const char* name : {"planted", "theirs/own", "via/own", "via/../secret"}) {
    EXPECT_EQ(Outcome(dir.File(name)), "refused") << name;
    EXPECT_TRUE(ResolveTrusted(dir.File(name)).refused) << name;
  }
}

// The user's own link and another user's link are swapped under the
// resolver as fast as the kernel can: what is opened is ever the user's
// link's target or a refusal, never where the other link leads.
TEST(TrustedPathTest, ALinkSwappedInBetweenTheLookAndTheReadIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to swap as nobody";
  test_support::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);  // no sticky bit
  ASSERT_TRUE(test_support::WriteFile(dir.File("public"), "public"));
  ASSERT_TRUE(test_support::WriteFile(dir.File("secret"), "secret"));
  ASSERT_EQ(::symlink("public", dir.File("mine").c_str()), 0);
  ASSERT_EQ(::symlink("secret", dir.File("theirs").c_str()), 0);
  ASSERT_EQ(::lchown(dir.File("theirs").c_str(), kNobody, kNobody), 0);
  test_support::NameSwapper swapper(dir.path(), "mine", "theirs", kNobody,
                                    kNobody);
  ASSERT_TRUE(swapper.running());
  int followed = 0, refused = 0, leaked = 0, tries = 0;
  // At least 1000 tries, and until both links have been met, so that the
  // swap is known to have been under way; the cap only stops a runaway.
  while ((tries < 1000 || followed == 0 || refused == 0) && tries < 1000000) {
    ++tries;
    const std::string got = Outcome(dir.File("mine"));
    if (got == "public") ++followed;
    if (got == "refused") ++refused;
    if (got == "secret") ++leaked;
  }
  EXPECT_EQ(leaked, 0) << "of " << tries;
  EXPECT_GT(followed, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace common
