// batch.h: the batch of tag lines found, merged into the collection file a
// hundred at a time, headed by one ScanHeader record per run.
#ifndef SCANNER_BATCH_H_
#define SCANNER_BATCH_H_

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "common/clock.h"
#include "common/short_string.h"
#include "scanner/collection.h"

namespace scanner {

inline constexpr int kBatchSlots = 100;

struct TagBatch {
  std::unique_ptr<common::LineText[]> slots;  // slot 1 is slots[0]
  // Each slot's LineHash, taken where the line was found: the reading
  // threads hash the tag lines they list, off the merge's time.
  std::unique_ptr<std::uint64_t[]> hashes;
  std::uint8_t count = 0;
  std::int64_t appended = 0;  // records appended this run, ScanHeader included
  Collection* collection = nullptr;
  // How far the scan has got, so that a flush can tell how many batches
  // are likely to follow: lines added so far, and bytes of the scanned
  // file read and in all.
  std::int64_t lines_added = 0;
  std::int64_t source_read = 0, source_size = 0;
};

// CR LF, date, " - ", time, " - Scaned File: ", the shown name, CR LF; cut
// to 80 bytes.
common::LineText ScanHeader(const common::LocalStamp& now, std::string_view shown_name);

// Takes the slot block (failure 203 when there is no memory for it) and
// puts the run's ScanHeader, dated now, in slot 1.
void BeginBatch(TagBatch& batch, Collection& collection, std::string_view shown_name);
// Adds a line, cut to 80 bytes; the hundredth line in the batch flushes it.
void AddLine(TagBatch& batch, std::string_view line);
// Merges slots 1 to count, in order.
void FlushBatch(TagBatch& batch);

// Counts the line put in the slot last; the hundredth flushes the batch.
inline void Added(TagBatch& batch) {
  ++batch.lines_added;
  if (++batch.count == kBatchSlots) {
    FlushBatch(batch);
    batch.count = 0;
  }
}

// AddLine for a line of at most 80 bytes whose first 80 bytes may all be
// read, whatever its length (it lies in a reader's padded buffer), and
// whose LineHash is `hash`. Inline, in the scan's loop over the tag lines
// the reading threads listed.
inline void AddPaddedLine(TagBatch& batch, std::string_view line, std::uint64_t hash) {
  // A copy of fixed size is a few moves; one of the line's own length is a
  // string instruction slow to start (adding the skip's tag lines took 3%
  // of the scan's time on the 1 GiB dense benchmark base, under 1% now).
  // The bytes past the line are never looked at.
  common::LineText& slot = batch.slots[batch.count];
  std::memcpy(slot.data(), line.data(), common::LineText::capacity());
  slot.SetSize(line.size());
  batch.hashes[batch.count] = hash;
  Added(batch);
}

// Flushes what is left and gives the slot block back.
void EndBatch(TagBatch& batch);

}  // namespace scanner

#endif  // SCANNER_BATCH_H_
