// pipe_spool.h: a pipe or FIFO read to its end into an unnamed temporary
// file, so that what came through it can be read again and its size known.
#ifndef COMMON_PIPE_SPOOL_H_
#define COMMON_PIPE_SPOOL_H_

#include <span>

#include "common/io.h"
#include "common/unique_fd.h"

namespace common {

// Reads `pipe` (open without blocking) until every writer has gone, into an
// unnamed file in $TMPDIR, or in /tmp when $TMPDIR is unset or names no
// directory that takes one. `buffer` carries the bytes on the way. Returns
// the file, positioned at its start; on failure it is not valid and *error
// holds the errno. Before a writer comes, and between its writes, the wait
// is a poll that a Ctrl-C cuts short (UserBreak).
UniqueFd SpoolPipe(int pipe, std::span<char> buffer, int* error);

}  // namespace common

#endif  // COMMON_PIPE_SPOOL_H_
