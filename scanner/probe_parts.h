// probe_parts.h: a file read in chunks at once, each looked through by a
// thread, and what they found put together in the file's order: a probing
// pass over a big collection, or the read of its index.
#ifndef SCANNER_PROBE_PARTS_H_
#define SCANNER_PROBE_PARTS_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/text_file.h"
#include "scanner/file_part.h"
#include "scanner/probe_filter.h"
#include "scanner/read_ahead.h"

namespace scanner {

// What reading a file in parts found, as reading it from its start under
// DOS line rules would have met it: where reading stops, and for a probing
// pass the lines it looked for.
struct PartsRead {
  // A line a probing pass keeps: where it starts and its bytes (at most
  // `longest`), in the file's order; only the first line of each text kept
  // is given.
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
  // Where the texts of `lines` are kept, one block per chunk.
  std::vector<std::vector<char>> blocks;

  // Takes in how the next chunk, in the file's order, ended; false when
  // reading stopped in it, so that no later one counts.
  bool TakeEnd(const PartEnd& end) {
    if (end.last_return >= 0) last_return = end.last_return;
    if (end.how == PartEnd::How::kPartEnd) return true;
    stop = end.stop;
    error = end.error;
    return false;
  }
};

// Reads the file on `fd` from its start up to where reading it whole stops
// (at the first 0x1A, at the end wherever that is by then, or at a read
// that fails) in chunks, by the threads and with the look of `options`
// (read_ahead.h), which see `options.front` bytes in front of each chunk;
// took(slot) is called, in the file's order, for each chunk in front of
// the stop and the one it is in, while its slot holds what the look found
// there, and returns how the chunk ended.
template <typename Took>
PartsRead ReadInChunks(int fd, const ReadAhead::Options& options, Took&& took) {
  ReadAhead reader(fd, 0, options);
  PartsRead found;
  common::TextFile::Buffer buffer{{nullptr, {}}, 0};  // none yet
  for (std::int64_t at = 0;;) {
    const long n = reader.Next(buffer, at);
    if (n <= 0) {
      found.stop = at;
      found.error = n < 0 ? static_cast<int>(-n) : 0;
      return found;
    }
    if (!found.TakeEnd(took(reader.handed().slot))) return found;
    at += n;
  }
}

// Runs the pass, in chunks of `chunk_bytes` by `threads` threads. Lines of
// more than `longest` bytes are passed over: no text kept is longer.
// Throws std::bad_alloc, with no thread started, when the buffers cannot
// be had.
PartsRead ProbeInParts(int fd, const ProbeFilter& filter, std::size_t longest, unsigned threads,
                       std::size_t chunk_bytes);

}  // namespace scanner

#endif  // SCANNER_PROBE_PARTS_H_
