// signals.h: the signals that end, stop or continue a run, for both
// programs, and the break flag that a Ctrl-C raises.
//
// Ctrl-C (SIGINT) ends the run with exit code 255: on a terminal drawn with
// moves at once, whatever call the program waits in; otherwise at the next
// screen write, or within a tenth of a second when none comes (the grace
// timer). SIGTERM, SIGHUP and SIGQUIT (and SIGABRT, SIGXCPU, SIGUSR1,
// SIGUSR2) end the run by that same signal; SIGTSTP stops it and SIGCONT
// takes the terminal back. Each way out puts the terminal right first
// (terminal.h), and a handler's way out then writes the records the run
// holds for the batches that ended (ended_records.h).
#ifndef COMMON_SIGNALS_H_
#define COMMON_SIGNALS_H_

#include <csignal>

namespace common {

// Thrown by a screen write, or a long wait, that finds a pending Ctrl-C.
struct UserBreak {};
inline constexpr int kUserBreakExitCode = 255;

// The signals that end a run and that a process running a child of its own
// passes on to it.
inline constexpr int kPassedOnSignals[] = {SIGTERM, SIGHUP, SIGQUIT};

// A signal that was ignored when the process started (under nohup, or a
// shell's `trap '' INT QUIT`) stays ignored: SIGINT, SIGTERM, SIGHUP,
// SIGQUIT, the other fatal ones and SIGTSTP are caught only where the
// caller left them to their default. The first call notes what was ignored.
void InstallSignalHandlers();
// Only the Ctrl-C part.
void InstallBreakHandler();
bool BreakPending();
// True when `signal` was ignored as the process started, before either
// install above changed anything (a launcher's child keeps it so).
bool IgnoredAtStart(int signal);
// Forgets a noted Ctrl-C, and stops the grace timer.
void ClearBreak();

// Called, async-signal-safe, with one of kPassedOnSignals before the process
// ends by it.
using PassOn = void (*)(int signal);
void SetPassOn(PassOn pass_on);

// Work the handlers leave for the screen, each true once: the run was
// brought back to the terminal (draw its rows again where the cursor is
// now), or the terminal's size changed.
bool TakeRedrawRequest();
bool TakeResizeRequest();

}  // namespace common

#endif  // COMMON_SIGNALS_H_
