// clock.cc: local date and time of day.
#include "common/clock.h"

#include <ctime>

#include "common/text.h"

namespace common {
namespace {

// Takes one reading of the system clock per capture, splits it into local calendar fields and
// nanoseconds, and builds the time of day or the full stamp from it; the formatters work on
// whatever values they are given.
struct LocalNow {
  std::tm tm;
  long nanoseconds;
};

LocalNow Now() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  LocalNow now;
  localtime_r(&ts.tv_sec, &now.tm);
  now.nanoseconds = ts.tv_nsec;
  return now;
}

TimeOfDay TimeOf(const LocalNow& now) {
  TimeOfDay t;
  t.hour = static_cast<std::uint16_t>(now.tm.tm_hour);
  t.minute = static_cast<std::uint16_t>(now.tm.tm_min);
  // A leap second shows as the last second of its minute.
  t.second = static_cast<std::uint16_t>(now.tm.tm_sec > 59 ? 59 : now.tm.tm_sec);
  // Rounds down, so 999999999 ns gives 99 and never 100.
  t.hundredths = static_cast<std::uint16_t>(now.nanoseconds / 10000000);
  return t;
}

}  // namespace

TimeOfDay CaptureClock() { return TimeOf(Now()); }

LocalStamp CaptureStamp() {
  LocalNow now = Now();
  // tm counts months from 0 and years from 1900: 2 and 94 become 3 and 1994.
  return {{now.tm.tm_mday, now.tm.tm_mon + 1, now.tm.tm_year + 1900}, TimeOf(now)};
}

std::string DateStamp(const CalendarDate& date) {
  return PadTwo(date.day) + "/" + PadTwo(date.month) + "/" + std::to_string(date.year);
}

std::string TimeStamp(const TimeOfDay& time) {
  return PadTwo(time.hour) + ":" + PadTwo(time.minute) + ":" + PadTwo(time.second);
}

}  // namespace common
