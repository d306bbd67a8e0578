// probe_parts.h: a file read in chunks at once, each looked through by a
// thread, and what they found put together in the file's order: a probing
// pass over a big collection, or the read of its index.
#ifndef SCANNER_PROBE_PARTS_H_
#define SCANNER_PROBE_PARTS_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>
#include <string_view>
#include <vector>

#include "common/part_threads.h"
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
    stop = end.stop;
    return end.how == PartEnd::How::kPartEnd;
  }
};

// Reads the file on `fd` from its start up to where reading it whole stops
// (at the first 0x1A, at the end, or at a read that fails) in chunks of
// `chunk_bytes`, by `threads` quiet threads (common/part_threads.h), each
// taking the next chunk into a buffer of its own, with `front` bytes in
// front of it, as read_ahead.h reads a chunk. look(thread, bytes, front,
// count, at) looks through each chunk on its thread and returns how it
// ended: each thread's chunks come to it in the file's order. A file cut
// short or grown while it is read ends at the first chunk that comes out
// short.
template <typename Look>
PartsRead ReadInChunks(int fd, std::int64_t size, std::size_t chunk_bytes, std::size_t front,
                       unsigned threads, Look&& look) {
  struct Chunk {
    std::int64_t at;
    long count;  // as ReadChunkAt gives it
    int held_error;
    PartEnd end;
    bool operator<(const Chunk& other) const { return at < other.at; }
  };
  std::vector<common::TextFile::Buffer> buffers;
  for (unsigned k = 0; k < threads; ++k) buffers.push_back(common::TextFile::NewBuffer(front + chunk_bytes));
  std::mutex mutex;
  std::int64_t next = 0;
  bool ended = false;
  std::vector<Chunk> chunks;
  chunks.reserve(static_cast<std::size_t>(size) / chunk_bytes + threads + 1);
  common::RunPartThreads(threads, common::CallerPart::kNone, [&](unsigned k) {
    for (std::unique_lock<std::mutex> lock(mutex); !ended;) {
      Chunk c{std::exchange(next, next + static_cast<std::int64_t>(chunk_bytes)), 0, 0, {}};
      lock.unlock();
      char* const bytes = buffers[k].bytes.get();
      const std::size_t f = static_cast<std::size_t>(std::min<std::int64_t>(front, c.at));
      c.count = ReadChunkAt(fd, bytes, f, chunk_bytes, c.at, &c.held_error);
      if (c.count > 0) c.end = look(k, bytes, f, static_cast<std::size_t>(c.count), c.at);
      lock.lock();
      chunks.push_back(c);
      if (c.count < static_cast<long>(chunk_bytes)) ended = true;
    }
  });
  std::sort(chunks.begin(), chunks.end());
  PartsRead found;
  for (const Chunk& c : chunks) {
    if (c.count > 0 && !found.TakeEnd(c.end)) break;
    if (c.count < static_cast<long>(chunk_bytes) || c.held_error != 0) {
      found.stop = c.at + std::max(c.count, 0L);
      found.error = c.count < 0 ? static_cast<int>(-c.count) : c.held_error;
      break;
    }
  }
  return found;
}

// Runs the pass over the file of some `size` bytes, in chunks of
// `chunk_bytes` by `threads` threads. Lines of more than `longest` bytes
// are passed over: no text kept is longer. Throws std::bad_alloc, with no
// thread started, when the buffers cannot be had.
PartsRead ProbeInParts(int fd, std::int64_t size, const ProbeFilter& filter, std::size_t longest,
                       unsigned threads, std::size_t chunk_bytes);

}  // namespace scanner

#endif  // SCANNER_PROBE_PARTS_H_
