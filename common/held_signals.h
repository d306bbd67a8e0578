// held_signals.h: every signal held back while a few steps run, so that no
// handler cuts in between them.
#ifndef COMMON_HELD_SIGNALS_H_
#define COMMON_HELD_SIGNALS_H_

#include <signal.h>

namespace common {

// Blocks every signal while it lives; what came meanwhile is handled once
// it goes.
class HeldSignals {
 public:
  HeldSignals() {
    sigset_t all;
    sigfillset(&all);
    ::sigprocmask(SIG_BLOCK, &all, &before_);
  }
  ~HeldSignals() { ::sigprocmask(SIG_SETMASK, &before_, nullptr); }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t before_;
};

}  // namespace common

#endif  // COMMON_HELD_SIGNALS_H_
