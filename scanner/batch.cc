// batch.cc: the batch of tag lines and its flushes.
#include "scanner/batch.h"

#include <new>
#include <string>

#include "common/failure.h"
#include "common/source_number.h"
#include "scanner/line_hash.h"

// Gathers lines in 100 slots, each paired with its hash, and hands full batches to the Collection.
// BeginBatch must come first, as it makes the slots and sets the collection that a flush uses;
// EndBatch merges the rest and ends the run. FlushBatch leaves count alone: its callers, Added and
// EndBatch, set it back to 0.
MOVRI_SOURCE_NUMBER(3);

namespace scanner {

common::LineText ScanHeader(const common::LocalStamp& now, std::string_view shown_name) {
  std::string header = "\r\n";
  header += common::DateStamp(now.date);
  header += " - ";
  header += common::TimeStamp(now.time);
  header += " - Scaned File: ";
  // A control byte of the name would end the record early, forge a line or
  // drive the terminal of whoever shows the file.
  for (char c : shown_name) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and so be
    // replaced too.
    bool control = static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    header += control ? '?' : c;
  }
  header += "\r\n";
  return common::LineText(header);
}

void BeginBatch(TagBatch& batch, Collection& collection, std::string_view shown_name) {
  batch.slots.reset(new (std::nothrow) common::LineText[kBatchSlots]);
  batch.hashes.reset(new (std::nothrow) std::uint64_t[kBatchSlots]);
  if (batch.slots == nullptr || batch.hashes == nullptr)
    common::Fail(common::kFailureNoMemory, std::source_location::current());
  batch.collection = &collection;
  batch.appended = 0;
  batch.slots[0] = ScanHeader(common::CaptureStamp(), shown_name);
  batch.hashes[0] = LineHash(batch.slots[0].view());
  // The header fills a slot, so 99 added lines bring on the first flush.
  batch.count = 1;
}

void AddLine(TagBatch& batch, std::string_view line) {
  batch.slots[batch.count].Assign(line);
  // Hashed from the slot, not from the argument: the merge looks up the text as cut.
  batch.hashes[batch.count] = LineHash(batch.slots[batch.count].view());
  Added(batch);
}

void FlushBatch(TagBatch& batch) {
  // Must precede PlanBatch, which plans nothing while the file is not held.
  batch.collection->CheckForOutsideChange();
  double batches_after = 0;
  // Projects the rate of lines so far onto the unread bytes: 500 lines after 1 MB of 4 MB gives
  // 500 * 3 / 1 / 100 = 15 batches. With nothing read yet, or all of it, the estimate stays 0.
  if (batch.source_read > 0 && batch.source_read < batch.source_size) {
    batches_after = static_cast<double>(batch.lines_added) *
                    static_cast<double>(batch.source_size - batch.source_read) /
                    static_cast<double>(batch.source_read) / kBatchSlots;
  }
  batch.collection->PlanBatch({batch.slots.get(), batch.count}, batches_after);
  batch.collection->MergeLines({batch.slots.get(), batch.count}, {batch.hashes.get(), batch.count},
                               &batch.appended);
  batch.collection->EndOfBatch();
}

void EndBatch(TagBatch& batch) {
  if (batch.count > 0) FlushBatch(batch);
  // Needed even when no line is left: records held from earlier batches are written here, and the
  // file is closed.
  batch.collection->EndOfRun();
  batch.count = 0;
  batch.slots.reset();
  batch.hashes.reset();
}

}  // namespace scanner
