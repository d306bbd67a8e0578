// clock_test.cc: the date and time stamps.
#include "common/clock.h"

#include <gtest/gtest.h>

namespace common {
namespace {

// Checks the stamps against fixed values, but the live clock only by range and length, since its
// reading differs from run to run.
TEST(Clock, StampsPadDayMonthAndTimeFields) {
  EXPECT_EQ("05/03/1994", DateStamp(CalendarDate{5, 3, 1994}));
  EXPECT_EQ("24/12/2026", DateStamp(CalendarDate{24, 12, 2026}));
  // The 99 hundredths are dropped, not rounded up into the seconds.
  EXPECT_EQ("09:05:00", TimeStamp(TimeOfDay{9, 5, 0, 99}));
  EXPECT_EQ("23:59:59", TimeStamp(TimeOfDay{23, 59, 59, 0}));
}

TEST(Clock, CaptureStaysInRange) {
  TimeOfDay now = CaptureClock();
  EXPECT_LT(now.hour, 24);
  EXPECT_LT(now.minute, 60);
  EXPECT_LT(now.second, 60);
  EXPECT_LT(now.hundredths, 100);
  const LocalStamp stamp = CaptureStamp();
  EXPECT_EQ(10u, DateStamp(stamp.date).size());
  EXPECT_EQ(8u, TimeStamp(stamp.time).size());
}

}  // namespace
}  // namespace common
