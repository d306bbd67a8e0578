// clock_test.cc: the date and time stamps.
#include "common/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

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

// The stamp is the local date and time of a moment between the two looks
// at the system's clock around it, read in a zone 9 h 30 min east of UTC
// (a stamp in UTC, a month or a year counted from 0 or 1900, or a field
// out of its place would each miss).
TEST(Clock, TheStampIsTheLocalDateAndTimeOfTheMomentTaken) {
  const char* before = std::getenv("TZ");
  const std::string saved = before != nullptr ? before : "";
  ::setenv("TZ", "XYZ-9:30", 1);
  ::tzset();
  const std::time_t first = std::time(nullptr);
  const LocalStamp stamp = CaptureStamp();
  const TimeOfDay clock = CaptureClock();
  const std::time_t last = std::time(nullptr);
  auto stamp_of = [](std::time_t t) {
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%d/%m/%Y %H:%M:%S", &tm);
    return std::string(text);
  };
  const std::string taken = DateStamp(stamp.date) + " " + TimeStamp(stamp.time);
  const std::string clock_taken = taken.substr(0, 11) + TimeStamp(clock);
  bool stamp_seen = false, clock_seen = false;
  for (std::time_t t = first; t <= last; ++t) {
    stamp_seen = stamp_seen || stamp_of(t) == taken;
    clock_seen = clock_seen || stamp_of(t).substr(11) == clock_taken.substr(11);
  }
  EXPECT_TRUE(stamp_seen) << taken << " against " << stamp_of(first) << " to " << stamp_of(last);
  EXPECT_TRUE(clock_seen) << TimeStamp(clock) << " against " << stamp_of(first);
  EXPECT_LT(stamp.time.hundredths, 100);
  if (before != nullptr) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

}  // namespace
}  // namespace common
