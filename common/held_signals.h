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

// Holds back, while it lives, the signals that stop or continue the process
// (SIGTSTP, SIGCONT) and the one the terminal stops a background writer
// with (SIGTTOU): a test of the foreground and the write or mode change it
// allows are not split by a stop, and a write the shell's taking the
// terminal overtook goes out instead of stopping the whole job.
class HeldStops {
 public:
  HeldStops() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTSTP);
    sigaddset(&stops, SIGCONT);
    sigaddset(&stops, SIGTTOU);
    ::sigprocmask(SIG_BLOCK, &stops, &before_);
  }
  ~HeldStops() { ::sigprocmask(SIG_SETMASK, &before_, nullptr); }
  HeldStops(const HeldStops&) = delete;
  HeldStops& operator=(const HeldStops&) = delete;

 private:
  sigset_t before_;
};

}  // namespace common

#endif  // COMMON_HELD_SIGNALS_H_
