// part_threads.h: the parts of a job run at once, each on a thread of its
// own, and the parts no thread can be had for run by the caller.
#ifndef COMMON_PART_THREADS_H_
#define COMMON_PART_THREADS_H_

#include <memory>

#include "common/quiet_thread.h"

namespace common {

// What the calling thread does while the parts run.
enum class CallerPart {
  kNone,   // it only waits: reading a file, a caller that read a part too
           // was slowed by the first thread, started on its processor (8 ms
           // for a part, against 4 ms)
  kFirst,  // it runs part 0 itself, for work bound by the processor
};

// Runs run(k) for k in [0, parts), each on a quiet thread of its own but
// the caller's part. A part no thread can be had for is run by the caller.
// Every thread is waited for before this returns or throws; what a part
// threw is thrown then, the first part's in the parts' order.
template <typename Run>
void RunPartThreads(unsigned parts, CallerPart caller, Run&& run) {
  auto threads = std::make_unique<QuietThread[]>(parts);
  const unsigned first = caller == CallerPart::kFirst && parts > 0 ? 1 : 0;
  unsigned started = first;
  while (started < parts && threads[started].Start([&run, k = started] { run(k); }))
    ++started;
  if (first == 1) run(0);
  for (unsigned k = started; k < parts; ++k) run(k);
  for (unsigned k = first; k < started; ++k) threads[k].Join();
}

}  // namespace common

#endif  // COMMON_PART_THREADS_H_
