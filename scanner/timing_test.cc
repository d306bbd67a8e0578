// timing_test.cc: clock texts and durations.
#include "scanner/timing.h"

#include <gtest/gtest.h>

namespace scanner {
namespace {

using common::TimeOfDay;

// Checks durations through their printed text, so ElapsedTime and FormatClock are tested together,
// and then FormatClock alone. From 01:02:03.04 to 03:01:02.03 every lower field borrows: -1
// hundredths, -1 seconds, -1 minutes and 2 hours become 99, 58, 58 and 1.
TEST(Timing, ElapsedTimeBorrowsAndWrapsAtMidnight) {
  struct Case {
    TimeOfDay start, end;
    const char* duration;
  };
  const Case cases[] = {
      {{10, 0, 59, 80}, {10, 1, 0, 10}, "00:00:00.30"},
      {{23, 59, 59, 50}, {0, 0, 0, 20}, "00:00:00.70"},
      {{12, 34, 56, 78}, {12, 34, 56, 78}, "00:00:00.00"},
      {{9, 59, 59, 99}, {10, 0, 0, 0}, "00:00:00.01"},
      {{1, 2, 3, 4}, {3, 1, 2, 3}, "01:58:58.99"},
      {{22, 0, 0, 0}, {21, 59, 59, 99}, "23:59:59.99"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.duration, FormatClock(ElapsedTime(c.start, c.end)).str())
        << FormatClock(c.start).str() << " to " << FormatClock(c.end).str();
  }
}

TEST(Timing, FormatClockPadsEveryField) {
  EXPECT_EQ("01:02:03.04", FormatClock({1, 2, 3, 4}).str());
  EXPECT_EQ("23:59:59.99", FormatClock({23, 59, 59, 99}).str());
  // Four two-digit fields and three separators make 11 characters, even when every value is zero.
  EXPECT_EQ(11u, FormatClock({0, 0, 0, 0}).size());
}

}  // namespace
}  // namespace scanner
