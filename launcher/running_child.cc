// running_child.cc: passing the signals that end the launcher on to its
// child, and the terminal between two children.
#include "launcher/running_child.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>

#include "common/signals.h"
#include "common/terminal.h"

namespace launcher {
namespace {

volatile std::sig_atomic_t g_child = 0;

void PassOnToChild(int signal) {
  pid_t child = static_cast<pid_t>(g_child);
  if (child <= 0) return;
  ::kill(child, signal);
  int status;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

void SetRunningChild(pid_t child) {
  common::SetPassOn(PassOnToChild);
  g_child = static_cast<std::sig_atomic_t>(child);
  common::LendScreen(child != 0);
  if (child == 0) common::RetakeTerminalModes();
}

void HoldStopsUntilExec(sigset_t* mask) { sigaddset(mask, SIGTSTP); }

}  // namespace launcher
