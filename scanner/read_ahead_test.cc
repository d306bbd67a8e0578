// read_ahead_test.cc: the reading thread hands over the file's bytes in
// order, from wherever it is asked, whether the scan keeps up with it or
// lets it fill every buffer and sleep.
#include "scanner/read_ahead.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "common/text_file.h"
#include "tests/support/test_files.h"

namespace scanner {
namespace {

// Asks for the file from `start` to its end, as a text file asks, and
// returns what was handed over. Every `slow_every`-th buffer the caller
// waits first, so that the thread fills all it may and sleeps; at
// `seek_at`, when reached, it asks for `seek_to` instead.
std::string ReadThrough(ReadAhead& ahead, std::int64_t start,
                        std::size_t buffer_bytes, int slow_every,
                        std::int64_t seek_at, std::int64_t seek_to) {
  // The text file's own first buffer, of its own size.
  common::TextFile::Buffer buffer = common::TextFile::NewBuffer(64);
  std::string got;
  std::int64_t position = start;
  bool sought = false;
  for (int k = 1;; ++k) {
    if (slow_every > 0 && k % slow_every == 0)
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    if (!sought && seek_at >= 0 && position >= seek_at) {
      sought = true;
      got += "|";
      position = seek_to;
    }
    long n = ahead.Next(buffer, position);
    EXPECT_GE(n, 0);
    EXPECT_EQ(buffer_bytes, buffer.size);
    if (n <= 0) return got;
    got.append(buffer.bytes.get(), static_cast<std::size_t>(n));
    position += n;
  }
}

TEST(ReadAhead, HandsOverTheFileInOrderAtAnyPaceAndAfterSeeks) {
  test_support::TempDir dir;
  std::string bytes(200000, '\0');
  std::mt19937 rng(19);
  for (char& c : bytes) c = static_cast<char>(rng());
  ASSERT_TRUE(dir.Write("SOURCE.TXT", bytes));
  int fd = ::open(dir.File("SOURCE.TXT").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  struct Case {
    const char* what;
    std::size_t buffer_bytes;
    int slow_every;  // 0: never waits
    std::int64_t start, seek_at, seek_to;
  };
  const Case cases[] = {
      {"a scan that keeps up", 1000, 0, 0, -1, 0},
      {"a scan slower than the thread", 1000, 1, 0, -1, 0},
      {"a scan slow now and then", 1000, 3, 0, -1, 0},
      {"from the middle", 777, 2, 123457, -1, 0},
      {"a seek back to the start", 1000, 2, 0, 50000, 0},
      {"a seek forward past what was read", 1000, 1, 0, 3000, 150001},
      {"a seek to the end", 4096, 1, 0, 8192, 200000},
      {"buffers longer than the file", 300000, 1, 0, -1, 0},
  };
  for (const Case& c : cases) {
    std::string want = c.seek_at < 0
                           ? bytes.substr(static_cast<std::size_t>(c.start))
                           : bytes.substr(0, 0);
    if (c.seek_at >= 0) {
      // Whole buffers up to the first at or past the seek, then the rest
      // from where the seek goes.
      std::int64_t upto = c.start;
      while (upto < c.seek_at)
        upto += static_cast<std::int64_t>(c.buffer_bytes);
      want = bytes.substr(static_cast<std::size_t>(c.start),
                          static_cast<std::size_t>(upto - c.start)) +
             "|" + bytes.substr(static_cast<std::size_t>(c.seek_to));
    }
    ReadAhead ahead(fd, c.start, {c.buffer_bytes});
    std::string got = ReadThrough(ahead, c.start, c.buffer_bytes, c.slow_every,
                                  c.seek_at, c.seek_to);
    EXPECT_EQ(want.size(), got.size()) << c.what;
    EXPECT_TRUE(want == got) << c.what << ": the bytes differ";
  }
  ::close(fd);
}

}  // namespace
}  // namespace scanner
