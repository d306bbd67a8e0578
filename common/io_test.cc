// io_test.cc: the whole-buffer write and the whole-file read against real
// files, devices and limits.
#include "common/io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/unique_fd.h"
#include "tests/support/test_files.h"

namespace common {
namespace {

using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;

TEST(WriteAll, AShortWriteIsFollowedByOneThatTellsTheSystemsReason) {
  TempDir dir;
  const std::string path = dir.File("out");
  ASSERT_TRUE(WriteFile(path, std::string(100, 'k')));
  // The file size limit lets the system take 10 bytes of the 30, and then
  // refuse with EFBIG (the signal it would send is ignored, as the scanner
  // ignores it).
  IoStatus status;
  std::size_t written = 0;
  {
    test_support::FileSizeLimit limit(110);
    ASSERT_TRUE(limit.set());
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    status = WriteAll(fd.get(), std::string(30, 'n'), &written);
  }
  EXPECT_EQ(EFBIG, status.error);
  EXPECT_EQ(10u, written);
  EXPECT_EQ(std::string(100, 'k') + std::string(10, 'n'), ReadFile(path));
}

TEST(WriteAll, ReportsTheErrorOfTheDevice) {
  struct Case {
    const char* path;
    int error;
  };
  const Case cases[] = {{"/dev/full", ENOSPC}, {"/dev/null", 0}};
  for (const Case& c : cases) {
    UniqueFd fd(::open(c.path, O_WRONLY | O_CLOEXEC));
    ASSERT_GE(fd.get(), 0) << c.path;
    std::size_t written = 99;
    EXPECT_EQ(c.error, WriteAll(fd.get(), "abc", &written).error) << c.path;
    EXPECT_EQ(c.error == 0 ? 3u : 0u, written) << c.path;
  }
  EXPECT_EQ(EBADF, WriteAll(-1, "abc").error);
}

TEST(ReadWholeFile, ReadsToTheRealEndOrTellsWhy) {
  TempDir dir;
  const std::string big(300000, 'b');
  ASSERT_TRUE(WriteFile(dir.File("big"), big));
  std::vector<unsigned char> bytes;
  ASSERT_TRUE(ReadWholeFile(dir.File("big").c_str(), &bytes));
  EXPECT_EQ(big, std::string(bytes.begin(), bytes.end()));

  // A file whose size says 0 is still read to its end.
  ASSERT_TRUE(ReadWholeFile("/proc/self/status", &bytes));
  EXPECT_NE(std::string::npos,
            std::string(bytes.begin(), bytes.end()).find("Pid:"));

  EXPECT_EQ(ENOENT, ReadWholeFile(dir.File("none").c_str(), &bytes).error);
  EXPECT_EQ(EISDIR, ReadWholeFile(dir.path().c_str(), &bytes).error);
}

// The unnamed file is made in the directory a descriptor stands for, is
// gone when closed, and can be given a name there whole; PreadAll reads it
// without moving the offset, to its end.
TEST(OpenUnnamedFile, MadeInTheDirectoryItIsGivenAndNamedWhole) {
  TempDir dir;
  UniqueFd at(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(at.valid());
  int error = -1;
  UniqueFd file = OpenUnnamedFile(".", &error, at.get(), /*fallback=*/false);
  if (!file.valid() && error == EOPNOTSUPP) GTEST_SKIP() << "no unnamed files here";
  ASSERT_TRUE(file.valid()) << error;
  EXPECT_EQ(0, error);
  ASSERT_TRUE(WriteAll(file.get(), "heading\r\n"));
  std::string path = "/proc/self/fd/" + std::to_string(file.get());
  ASSERT_EQ(0, ::linkat(AT_FDCWD, path.c_str(), at.get(), "named", AT_SYMLINK_FOLLOW));
  EXPECT_EQ("heading\r\n", ReadFile(dir.File("named")));
  char bytes[16];
  std::size_t got = 0;
  ASSERT_TRUE(PreadAll(file.get(), bytes, sizeof bytes, 2, &got));
  EXPECT_EQ("ading\r\n", std::string(bytes, got));
  EXPECT_EQ(9, ::lseek(file.get(), 0, SEEK_CUR));
}

}  // namespace
}  // namespace common
