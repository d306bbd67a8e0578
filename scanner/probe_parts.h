// probe_parts.h: a probing pass over a big collection cut into parts, each
// read and looked through by a thread of its own, so that the pass takes
// about the time of reading one part.
#ifndef SCANNER_PROBE_PARTS_H_
#define SCANNER_PROBE_PARTS_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "scanner/file_part.h"
#include "scanner/probe_filter.h"

namespace scanner {

// What reading a file in parts found, as reading it from its start under
// DOS line rules would have met it: where reading stops, and for a probing
// pass the lines it looked for.
struct PartsRead {
  // A line a probing pass keeps: where it starts and its bytes (at most
  // `longest`). Within each part only the first line of each text kept is
  // given; the parts follow each other in the file's order.
  struct Line {
    std::int64_t offset;
    std::string_view text;
  };
  std::vector<Line> lines;
  // Where reading stops: at the first 0x1A, at the end, or at the read
  // that failed.
  std::int64_t stop = 0;
  // The errno of that failed read; 0 when none failed before the stop.
  int error = 0;
  // The last CR before the stop, where the last line (without a line end)
  // begins behind it; -1 when there is none.
  std::int64_t last_return = -1;
  // Where the texts of `lines` are kept, one block per part.
  std::vector<std::vector<char>> blocks;

  // Takes in how the next part, in the file's order, ended; false when
  // reading stopped in it, so that no later part counts.
  bool TakeEnd(const PartEnd& end) {
    if (end.last_return >= 0) last_return = end.last_return;
    if (end.how == PartEnd::How::kPartEnd) return true;
    stop = end.stop;
    error = end.error;
    return false;
  }
};

// Runs the pass. The parts are `parts` stretches of about the same size of
// the `size` bytes the file has at the start, the last one read on up to
// the end, wherever that is by then; each is read as ReadPart reads it
// (file_part.h), by a thread of its own (common/part_threads.h).
//
// Lines of more than `longest` bytes are passed over: no text kept is
// longer. Throws std::bad_alloc, with no thread started, when the buffers
// cannot be had.
PartsRead ProbeInParts(int fd, std::int64_t size, const ProbeFilter& filter,
                       std::size_t longest, unsigned parts, std::size_t piece_bytes);

}  // namespace scanner

#endif  // SCANNER_PROBE_PARTS_H_
