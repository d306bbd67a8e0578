// signals.cc: the handlers, the break flag and the grace timer.
#include "common/signals.h"

#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "common/ended_records.h"
#include "common/terminal.h"

namespace common {
namespace {

volatile std::sig_atomic_t g_break_pending = 0;
volatile std::sig_atomic_t g_redraw = 0;   // brought back to the terminal
volatile std::sig_atomic_t g_resized = 0;  // SIGWINCH
PassOn g_pass_on = nullptr;
// The signals the process was started with ignored (nohup, a shell's
// `trap ''`, a shell without job control for `&`), noted once.
sigset_t g_ignored_at_start;
bool g_start_noted = false;

// A Ctrl-C with no terminal to act at once is acted on by the next screen
// write, or after this long by the process itself.
constexpr int kBreakGraceMicroseconds = 80000;

// Signals that end the run by default besides kPassedOnSignals, which a
// child is left alone by: an abort, a limit, a stray user signal.
constexpr int kOtherFatalSignals[] = {SIGABRT, SIGXCPU, SIGUSR1, SIGUSR2};

void SetHandler(int signal, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // One way out at a time: the other signals wait until it is done.
  sigaddset(&action.sa_mask, SIGINT);
  for (int fatal : kPassedOnSignals) sigaddset(&action.sa_mask, fatal);
  sigaddset(&action.sa_mask, SIGTSTP);
  sigaddset(&action.sa_mask, SIGCONT);
  // What a handler sends the terminal goes out, or not at all: a shell that
  // took the terminal meanwhile does not get the job stopped by it.
  sigaddset(&action.sa_mask, SIGTTOU);
  action.sa_flags = flags;
  ::sigaction(signal, &action, nullptr);
}

// Gives `signal` its default action and lets it through.
void DefaultAndUnblock(int signal) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
}

// Ends the process by `signal` with its default action.
[[noreturn]] void DieBy(int signal) {
  DefaultAndUnblock(signal);
  ::raise(signal);
  ::_exit(128 + signal);
}

void OnInterrupt(int) {
  g_break_pending = 1;
  if (!TerminalAdopted()) return;
  if (TerminalDrawnWithMoves()) {
    // The screen is on the terminal as it stands: nothing waits to be
    // written, so the run ends here, whatever call it was in.
    RestoreTerminal();
    // The records of the batches that ended go in before the end.
    WriteEndedRecords();
    ::_exit(kUserBreakExitCode);
  }
  // Plain rows are written out by the way out of the next screen write;
  // should none come, the grace timer ends the run.
  itimerval grace{};
  grace.it_value.tv_usec = kBreakGraceMicroseconds;
  ::setitimer(ITIMER_REAL, &grace, nullptr);
}

void OnBreakGraceOver(int) {
  if (!g_break_pending) return;
  RestoreTerminal();
  WriteEndedRecords();
  ::_exit(kUserBreakExitCode);
}

void OnFatal(int signal) {
  bool passed_on = std::find(std::begin(kPassedOnSignals),
                             std::end(kPassedOnSignals),
                             signal) != std::end(kPassedOnSignals);
  // A child would otherwise go on alone: it ends the same way first.
  if (passed_on && g_pass_on != nullptr) g_pass_on(signal);
  RestoreTerminal();
  WriteEndedRecords();
  DieBy(signal);
}

void OnContinue(int) {
  if (ReturnToTerminal()) g_redraw = 1;
}

void OnStop(int) {
  int saved_errno = errno;
  // A session leader's group has no shell to continue it: the system
  // drops the stop, so the terminal stays as it is.
  if (::getsid(0) != ::getpid()) {
    LeaveTerminal();
    DefaultAndUnblock(SIGTSTP);
    ::raise(SIGTSTP);
    // Continued: SIGCONT waits for this handler, and takes the terminal
    // back once it is done.
    SetHandler(SIGTSTP, OnStop, SA_RESTART);
  }
  errno = saved_errno;
}

void OnResize(int) { g_resized = 1; }

void NoteStartDispositions() {
  if (g_start_noted) return;
  g_start_noted = true;
  sigemptyset(&g_ignored_at_start);
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction now {};
    if (::sigaction(signal, nullptr, &now) != 0) continue;
    if ((now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == SIG_IGN)
      sigaddset(&g_ignored_at_start, signal);
  }
}

// Catches a signal the caller may have chosen to ignore: an ignored one
// stays ignored, as every program run under nohup or `trap ''` expects.
// Only the ones that end or stop the run are the caller's to choose.
void Catch(int signal, void (*handler)(int)) {
  if (IgnoredAtStart(signal)) return;
  SetHandler(signal, handler, SA_RESTART);
}

}  // namespace

bool IgnoredAtStart(int signal) {
  NoteStartDispositions();
  return sigismember(&g_ignored_at_start, signal) == 1;
}

void InstallBreakHandler() {
  NoteStartDispositions();
  Catch(SIGINT, OnInterrupt);
  // The grace timer is the run's own: always caught.
  SetHandler(SIGALRM, OnBreakGraceOver, SA_RESTART);
}

void InstallSignalHandlers() {
  InstallBreakHandler();
  sigset_t handled;
  sigemptyset(&handled);
  sigaddset(&handled, SIGINT);
  sigaddset(&handled, SIGALRM);
  for (int fatal : kPassedOnSignals) {
    Catch(fatal, OnFatal);
    sigaddset(&handled, fatal);
  }
  for (int fatal : kOtherFatalSignals) {
    Catch(fatal, OnFatal);
    sigaddset(&handled, fatal);
  }
  Catch(SIGTSTP, OnStop);
  SetHandler(SIGCONT, OnContinue, SA_RESTART);
  SetHandler(SIGWINCH, OnResize, SA_RESTART);
  for (int signal : {SIGTSTP, SIGCONT, SIGWINCH}) sigaddset(&handled, signal);
  // Whatever mask the process started with (a launcher holds a Ctrl-Z's
  // stop until the exec), its own signals come through from here on.
  ::sigprocmask(SIG_UNBLOCK, &handled, nullptr);
}

bool BreakPending() { return g_break_pending != 0; }

void ClearBreak() {
  g_break_pending = 0;
  itimerval off{};
  ::setitimer(ITIMER_REAL, &off, nullptr);
}

void SetPassOn(PassOn pass_on) { g_pass_on = pass_on; }

bool TakeRedrawRequest() {
  if (!g_redraw) return false;
  g_redraw = 0;
  return true;
}

bool TakeResizeRequest() {
  if (!g_resized) return false;
  g_resized = 0;
  return true;
}

}  // namespace common
