// terminal.h: the controlling terminal as this process may use it: whether it
// is the terminal's foreground job, the modes it changed, and what the screen
// has left on it (a hidden cursor, a row not yet ended).
//
// The terminal is the user's. A process changes it only while it is the
// terminal's foreground job, and only as far as it must: the keys are
// silenced (no echo, no line collecting; they wait unseen in the input queue
// for the shell) only when the process's own standard input is the terminal,
// so a pipe fed from the keyboard works as in any filter. What it changed it
// gives back on every way out, and only while the modes are still as it left
// them: another program's modes (a pager's) are left alone. A process that is
// not the foreground job draws nothing; its screen is drawn again when it is
// brought back.
//
// Every function here that a signal handler calls is async-signal-safe.
#ifndef COMMON_TERMINAL_H_
#define COMMON_TERMINAL_H_

#include <string_view>

namespace common {

// Notes the process's controlling terminal (kept open for the run), whether
// it is drawn with cursor moves or as plain rows, and the bytes that show its
// cursor (empty when it has none). Once, before drawing.
void AdoptTerminal(int fd, bool plain, std::string_view show);
// True once AdoptTerminal has noted a terminal; and whether it is drawn with
// cursor moves.
bool TerminalAdopted();
bool TerminalDrawnWithMoves();
// True for the terminal AdoptTerminal noted.
bool IsProcessTerminal(int fd);

// Asks for the keys to be silenced for the rest of the run, when standard
// input is the terminal and standard output is no pipe (a pager down a pipe
// reads the keyboard and keeps the modes it finds). Takes effect at once in
// the foreground, else when the process is brought there. A process that
// finds the keys silenced already (a launcher's child) leaves the modes to
// whoever silenced them.
void SilenceTerminalKeys();
// Silences the keys again where SilenceTerminalKeys asked for it and the
// modes are those it found (a child gave them back after a stop).
void RetakeTerminalModes();

// The process's group is the terminal's foreground job. Where it is not, the
// screen notes that it was away, so that it is drawn again on return.
bool TerminalIsOurs();

// What the screen has sent the terminal: whether its cursor is hidden, and
// what ending the cursor's row takes: terminal rows of that row below the
// cursor's, and whether the cursor stands past column 1.
void NoteCursorHidden(bool hidden);
void NoteRowEnd(int rows_below, bool mid_row);

// While lent (a child runs with the screen), the way out and a stop leave
// the cursor and the rows to the child and see only to the modes.
void LendScreen(bool lent);

// A stop: the row ended, the cursor shown and the modes given back.
void LeaveTerminal();
// A continue: in the foreground the modes are taken again; true, once, when
// the screen was away and must be drawn again (hidden cursor included).
bool ReturnToTerminal();
// ReturnToTerminal for a screen that was away and finds itself in the
// foreground again with no continue to say so: a shell's `fg` of a job that
// is still running (after `bg`, or started with `&`) only hands it the
// terminal. Cheap while the screen was not away.
bool FoundBackInForeground();
// Gives the terminal back as it was found: ends the row, shows the cursor,
// gives back the modes. Safe to call more than once.
void RestoreTerminal();

}  // namespace common

#endif  // COMMON_TERMINAL_H_
