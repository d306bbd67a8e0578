// terminal.h: the terminal's state for a run, and the signals that end,
// stop or continue it, for both programs.
//
// While the scanner runs the terminal neither echoes typed keys nor collects
// them into lines: they wait, unseen, in its input queue for the shell. On
// every way out the terminal is given back as it was found: the cursor
// shown, at column 1 of a row of its own, the modes as before. The signal
// handlers do that with async-signal-safe calls only, from what the console
// notes here as it draws.
#ifndef COMMON_TERMINAL_H_
#define COMMON_TERMINAL_H_

#include <sys/types.h>

#include <string_view>

namespace common {

// Notes the process's controlling terminal (kept open for the run), whether
// it is drawn with cursor moves or as plain rows, and the bytes that hide and
// show its cursor (empty when it has none). Once, before drawing.
void AdoptTerminal(int fd, bool plain, std::string_view hide,
                   std::string_view show);
// True for the terminal AdoptTerminal noted.
bool IsProcessTerminal(int fd);
// Until the process ends, the terminal neither echoes typed keys nor
// collects them into lines. Only the foreground takes the terminal so.
void SilenceTerminalKeys();

// What the console has sent the terminal: whether its cursor is hidden, and
// whether it stands past column 1.
void NoteCursorHidden(bool hidden);
void NoteMidRow(bool mid_row);
// Work the handlers leave for the console, each true once: the run was
// continued after a stop (draw the rows again where the cursor is now), or
// the terminal's size changed.
bool TakeRedrawRequest();
bool TakeResizeRequest();

// Ctrl-C (SIGINT) ends the run with exit code 255: on a terminal drawn with
// moves at once, whatever call the program waits in; otherwise at the next
// screen write, or within a tenth of a second when none comes. SIGTERM,
// SIGHUP and SIGQUIT (and SIGABRT, SIGXCPU, SIGUSR1, SIGUSR2) end the run
// by that same signal; SIGTSTP stops it and SIGCONT takes the terminal
// back. Each way out puts the terminal right first. A running child (SetRunningChild) gets SIGTERM, SIGHUP and SIGQUIT
// passed on and is waited for before the process ends.
void InstallSignalHandlers();
// Only the Ctrl-C part.
void InstallBreakHandler();
bool BreakPending();
// Forgets a noted Ctrl-C, and stops the wait for the next screen write.
void ClearBreak();
// The child the process waits for, or 0 for none. While there is one, the
// screen and the terminal are the child's.
void SetRunningChild(pid_t child);
// Gives the terminal back as it was found. Safe to call from a signal
// handler, and more than once.
void RestoreTerminal();

}  // namespace common

#endif  // COMMON_TERMINAL_H_
