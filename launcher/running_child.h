// running_child.h: the scanner the launcher waits for, as the signal
// handlers see it.
#ifndef LAUNCHER_RUNNING_CHILD_H_
#define LAUNCHER_RUNNING_CHILD_H_

#include <signal.h>
#include <sys/types.h>

namespace launcher {

// The child the launcher waits for, or 0 for none. While there is one, the
// screen is the child's (a stop or the way out sees only to the terminal's
// modes), and SIGTERM, SIGHUP and SIGQUIT are passed on to it and it is
// waited for before the launcher ends by them. When it ends, the keys are
// silenced again should it have given the modes back (after a stop), so
// that nothing typed between two runs is echoed.
void SetRunningChild(pid_t child);

// Adds to a child's starting signal mask the stop a Ctrl-Z sends: a child
// stopped between its start and its exec would leave the launcher waiting
// for that exec, unstoppable, and the shell without its terminal. Held, the
// stop waits for the scanner, which lets it through once its handlers are
// in place.
void HoldStopsUntilExec(sigset_t* mask);

}  // namespace launcher

#endif  // LAUNCHER_RUNNING_CHILD_H_
