// ended_records.h: the records a run has decided to append but holds back
// for one larger write, made known to the signal handlers, so that a run
// ended by a signal still stores what its ended batches found.
#ifndef COMMON_ENDED_RECORDS_H_
#define COMMON_ENDED_RECORDS_H_

#include <sys/types.h>

#include <cstddef>
#include <ctime>

namespace common {

// Whole records, one after the other, and the file they are to be appended
// to as the run last saw it: they go in only where it is still so.
struct EndedRecords {
  int fd = -1;                 // open for appending
  const char* name = nullptr;  // the name the file is known by (links followed)
  const char* bytes = nullptr;
  const std::size_t* ends = nullptr;  // where each record ends in `bytes`
  std::size_t count = 0;              // records
  // The file as the run last left it; the records go to its end, `size`.
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{}, changed{};
};

// Makes `records` the ones a handler writes. The bytes and the ends must
// stay where they are, unchanged, until they are withdrawn or others are
// published in their place. For the one thread that takes the signals.
void PublishEndedRecords(const EndedRecords& records);
// No records for a handler to write.
void WithdrawEndedRecords();
// Async-signal-safe, for a handler before the process ends (and for the
// run's own tests): appends the records published, once, when the name
// still leads to the file and the file is as the run left it (otherwise
// nothing: those lines are still in the scanned file, and the next run
// stores them). A write the system takes only in part is cut back to the
// last whole record. True when all of them went in.
bool WriteEndedRecords();

}  // namespace common

#endif  // COMMON_ENDED_RECORDS_H_
