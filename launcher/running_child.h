// running_child.h: the scanner the launcher waits for, as the signal
// handlers see it.
#ifndef LAUNCHER_RUNNING_CHILD_H_
#define LAUNCHER_RUNNING_CHILD_H_

#include <sys/types.h>

namespace launcher {

// The child the launcher waits for, or 0 for none. While there is one, the
// screen is the child's (a stop or the way out sees only to the terminal's
// modes), and SIGTERM, SIGHUP and SIGQUIT are passed on to it and it is
// waited for before the launcher ends by them. When it ends, the keys are
// silenced again should it have given the modes back (after a stop), so
// that nothing typed between two runs is echoed.
void SetRunningChild(pid_t child);

}  // namespace launcher

#endif  // LAUNCHER_RUNNING_CHILD_H_
