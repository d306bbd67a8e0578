// failure_test.cc: failure numbers and the failure line.
#include "common/failure.h"

#include <cerrno>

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

}  // namespace
}  // namespace common
