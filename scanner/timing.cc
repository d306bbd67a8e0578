// timing.cc: the search timing report.
#include "scanner/timing.h"

#include <string>

#include "common/console.h"
#include "common/source_number.h"
#include "common/text.h"

// Turns two clock readings into the printed start, end and duration of a search. PrintTimeReport
// sends both readings, and the difference that ElapsedTime makes of them, through the same
// FormatClock, so a duration has the layout of a time of day.
MOVRI_SOURCE_NUMBER(7);

namespace scanner {

using common::TimeOfDay;

common::ClockText FormatClock(const TimeOfDay& time) {
  std::string text = common::PadTwo(time.hour) + ":" + common::PadTwo(time.minute) + ":" +
                     common::PadTwo(time.second) + "." + common::PadTwo(time.hundredths);
  return common::ClockText(text);
}

TimeOfDay ElapsedTime(const TimeOfDay& start, const TimeOfDay& end) {
  int hundredths = end.hundredths - start.hundredths;
  int seconds = end.second - start.second;
  int minutes = end.minute - start.minute;
  int hours = end.hour - start.hour;
  // Borrows must run from the smallest field up, since each can push the next one below zero. From
  // 10:00:59.80 to 10:01:00.10, -70 hundredths become 30, -59 seconds drop to -60 and become 0,
  // and the 1 minute drops to 0.
  if (hundredths < 0) hundredths += 100, --seconds;
  if (seconds < 0) seconds += 60, --minutes;
  if (minutes < 0) minutes += 60, --hours;
  if (hours < 0) hours += 24;  // the search ran over midnight
  return {static_cast<std::uint16_t>(hours), static_cast<std::uint16_t>(minutes),
          static_cast<std::uint16_t>(seconds), static_cast<std::uint16_t>(hundredths)};
}

void PrintTimeReport(common::Console& console, const TimeOfDay& start, const TimeOfDay& end) {
  console.LineEnd();
  console.WriteText(" Comienzo de busqueda:  ");
  console.WriteText(FormatClock(start));
  console.LineEnd();
  console.WriteText(" Fin de busqueda:       ");
  console.WriteText(FormatClock(end));
  console.LineEnd();
  console.WriteText(" Duracion de busqueda:  ");
  console.WriteText(FormatClock(ElapsedTime(start, end)));
  console.LineEnd();
}

}  // namespace scanner
