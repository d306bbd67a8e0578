// clock.h: the local date and time of day as the programs show them.
#ifndef COMMON_CLOCK_H_
#define COMMON_CLOCK_H_

#include <cstdint>
#include <string>

#include "common/short_string.h"

namespace common {

struct TimeOfDay {
  std::uint16_t hour = 0, minute = 0, second = 0, hundredths = 0;
  friend bool operator==(const TimeOfDay&, const TimeOfDay&) = default;
};

struct CalendarDate {
  int day = 1, month = 1, year = 1980;
};

// Local time now.
TimeOfDay CaptureClock();
// Date and time read together, so that they agree across midnight.
struct LocalStamp {
  CalendarDate date;
  TimeOfDay time;
};
LocalStamp CaptureStamp();

// "dd/mm/yyyy" and "hh:mm:ss".
std::string DateStamp(const CalendarDate& date);
std::string TimeStamp(const TimeOfDay& time);

}  // namespace common

#endif  // COMMON_CLOCK_H_
