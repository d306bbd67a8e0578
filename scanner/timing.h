// timing.h: the clock readings around a search and the report of its
// start, end and duration.
#ifndef SCANNER_TIMING_H_
#define SCANNER_TIMING_H_

#include "common/clock.h"
#include "common/short_string.h"

namespace common {
class Console;
}

namespace scanner {

// "hh:mm:ss.cc".
common::ClockText FormatClock(const common::TimeOfDay& time);
// End minus start, field by field with borrows; a search over midnight
// gets 24 hours added.
common::TimeOfDay ElapsedTime(const common::TimeOfDay& start, const common::TimeOfDay& end);
// An empty line, then the start, end and duration lines.
void PrintTimeReport(common::Console& console, const common::TimeOfDay& start,
                     const common::TimeOfDay& end);

}  // namespace scanner

#endif  // SCANNER_TIMING_H_
