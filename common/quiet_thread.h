// quiet_thread.h: a thread that takes no signal, carries what its work
// threw back to the thread that waits for it, and is waited for when it
// goes; and the clamp of how many threads a job may start.
#ifndef COMMON_QUIET_THREAD_H_
#define COMMON_QUIET_THREAD_H_

#include <algorithm>
#include <exception>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "common/held_signals.h"

namespace common {

// Signals are the main thread's to answer, so the thread starts with every
// one blocked. Not movable: the running work writes into the object.
class QuietThread {
 public:
  QuietThread() = default;
  // Waits for the work; drops what it threw if Join was not asked.
  ~QuietThread() {
    if (thread_.joinable()) thread_.join();
  }
  QuietThread(const QuietThread&) = delete;
  QuietThread& operator=(const QuietThread&) = delete;

  // Runs work() on a thread of its own. False, with nothing run, when no
  // thread can be had (the system refused one, or memory for it): the
  // caller then does the work itself.
  template <typename Work>
  bool Start(Work&& work) {
    HeldSignals held;  // the new thread inherits the blocked mask
    try {
      thread_ = std::thread([this, w = std::forward<Work>(work)]() mutable noexcept {
        try {
          w();
        } catch (...) {
          failure_ = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
      return false;
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
  bool started() const { return thread_.joinable(); }
  // Waits for the work to end, and throws what it threw. Nothing to wait
  // for when it never started.
  void Join() {
    if (thread_.joinable()) thread_.join();
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  }

 private:
  std::thread thread_;
  std::exception_ptr failure_;
};

// How many threads a job that can use up to `most` should start: as many
// as the processor runs at once, at least one.
inline unsigned ThreadsUpTo(unsigned most) {
  return std::clamp(std::thread::hardware_concurrency(), 1u, std::max(most, 1u));
}

}  // namespace common

#endif  // COMMON_QUIET_THREAD_H_
