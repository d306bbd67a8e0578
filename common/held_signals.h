// held_signals.h: every signal held back from the calling thread while a
// few steps run, so that no handler cuts in between them.
#ifndef COMMON_HELD_SIGNALS_H_
#define COMMON_HELD_SIGNALS_H_

#include <pthread.h>
#include <signal.h>

namespace common {

// Blocks every signal for the calling thread while it lives; what came
// meanwhile is handled once it goes. The thread's own mask, not the
// process's: the scanner has threads of its own, and a thread started while
// one lives starts with every signal blocked.
class HeldSignals {
 public:
  HeldSignals() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &before_);
  }
  ~HeldSignals() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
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
