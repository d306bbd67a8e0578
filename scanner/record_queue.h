// record_queue.h: the records a run adds to the collection, held until
// they are written together.
#ifndef SCANNER_RECORD_QUEUE_H_
#define SCANNER_RECORD_QUEUE_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include "common/byte_mask.h"
#include "common/dos_line_rule.h"
#include "common/ended_records.h"

namespace scanner {

// Copies n bytes from `from` to `to` (apart); true when none of them is a
// CR or a 0x1A, the bytes that keep a record from being one line of its
// own. Copying and looking in one pass, 16 bytes at a time, where a memcpy
// and a memchr for each byte cost a call apiece on every new record.
inline bool CopyPlain(char* to, const char* from, std::size_t n) {
#if defined(MOVRI_BYTE_MASK_SSE2)
  if (n >= 16) {
    const __m128i cr = _mm_set1_epi8(common::kCarriageReturn);
    const __m128i mark = _mm_set1_epi8(common::kEndOfFileMark);
    __m128i found = _mm_setzero_si128();
    auto step = [&](std::size_t at) {
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at), b);
      found = _mm_or_si128(found, _mm_or_si128(_mm_cmpeq_epi8(b, cr), _mm_cmpeq_epi8(b, mark)));
    };
    for (std::size_t i = 0; i + 16 < n; i += 16) step(i);
    // The last 16 bytes, over some already copied.
    step(n - 16);
    return _mm_movemask_epi8(found) == 0;
  }
#endif
  bool plain = true;
  for (std::size_t i = 0; i < n; ++i) {
    to[i] = from[i];
    plain &= from[i] != common::kCarriageReturn && from[i] != common::kEndOfFileMark;
  }
  return plain;
}

// Records (a text and its CR LF) one after the other, where each ends, and
// the offset of the file the first goes to. Whether a text is queued is
// the index's to answer (LineIndex::SetPending), from these bytes.
//
// The records of the batches that ended may be published for the signal
// handlers (common/ended_records.h): while they are, their bytes never move
// nor change under a handler; a queue that grows copies them to new room,
// publishes that, and only then lets the old room go.
class RecordQueue {
 public:
  RecordQueue() = default;
  ~RecordQueue() { Withdraw(); }
  RecordQueue(const RecordQueue&) = delete;
  RecordQueue& operator=(const RecordQueue&) = delete;

  // The queue is expected to hold about this many bytes at most: room for
  // them is taken at once (pages never written take no memory), so that
  // the records are never copied to grow, nor held twice meanwhile.
  void PlanFor(std::size_t bytes) { planned_bytes_ = bytes; }
  // Nothing queued; the next record goes to `at`, behind a line end or not.
  void Start(std::int64_t at, bool clean_end) {
    at_ = at;
    clean_end_ = clean_end;
  }
  // Queues the record of `text`; returns the offset it goes to. *plain:
  // the text holds neither a CR nor a 0x1A (CopyPlain).
  std::int64_t Add(std::string_view text, bool* plain) {
    const std::int64_t at = at_ + static_cast<std::int64_t>(size_);
    if (size_ + text.size() + 2 > capacity_ || count_ == end_capacity_)
      Grow(text.size() + 2);
    *plain = CopyPlain(bytes_.get() + size_, text.data(), text.size());
    std::memcpy(bytes_.get() + size_ + text.size(), "\r\n", 2);
    size_ += text.size() + 2;
    ends_[count_++] = size_;
    return at;
  }
  // The last record queued.
  std::string_view Last() const {
    const std::size_t start = count_ > 1 ? ends_[count_ - 2] : 0;
    return bytes().substr(start);
  }
  // The records queued so far are of batches that ended.
  void EndBatch() { ended_ = count_; }
  // The queued records are in the file now: the next goes behind them,
  // behind their CR LF.
  void Written() {
    at_ += static_cast<std::int64_t>(size_);
    Forget();
    clean_end_ = true;
  }
  // The queued records are let go unwritten.
  void Forget() {
    Withdraw();
    size_ = 0;
    count_ = 0;
    ended_ = 0;
  }

  // Publishes the records of the batches that ended, to go to the file
  // `file` names (its bytes, ends and count filled in here), for as long as
  // they are not written, let go or withdrawn.
  void Publish(const common::EndedRecords& file) {
    published_ = file;
    is_published_ = true;
    Republish();
  }
  void Withdraw() {
    if (!is_published_) return;
    is_published_ = false;
    common::WithdrawEndedRecords();
  }

  bool empty() const { return size_ == 0; }
  std::string_view bytes() const { return {bytes_.get(), size_}; }
  std::span<const std::size_t> ends() const { return {ends_.get(), count_}; }
  // The records of the batches that ended, and where they end.
  std::size_t ended_count() const { return ended_; }
  std::string_view ended_bytes() const {
    return {bytes_.get(), ended_ > 0 ? ends_[ended_ - 1] : 0};
  }
  std::span<const std::size_t> ended_ends() const { return {ends_.get(), ended_}; }
  std::int64_t at() const { return at_; }
  // The file ends in a line end (or is empty) where the records go.
  bool clean_end() const { return clean_end_; }

 private:
  static constexpr std::size_t kFirstBytes = 16 << 10;
  static constexpr std::size_t kFirstEnds = 1024;
  // Room for `more` bytes and one record more: new room, the records
  // copied there, published there, and the old room let go last.
  void Grow(std::size_t more) {
    std::unique_ptr<char[]> old_bytes;
    std::unique_ptr<std::size_t[]> old_ends;
    if (size_ + more > capacity_) {
      std::size_t capacity = std::max({kFirstBytes, 2 * capacity_, size_ + more});
      if (capacity_ < planned_bytes_ && size_ + more <= planned_bytes_) capacity = planned_bytes_;
      std::unique_ptr<char[]> bytes(new char[capacity]);
      if (size_ > 0) std::memcpy(bytes.get(), bytes_.get(), size_);
      old_bytes = std::exchange(bytes_, std::move(bytes));
      capacity_ = capacity;
    }
    if (count_ == end_capacity_) {
      std::size_t capacity = std::max<std::size_t>(kFirstEnds, 2 * end_capacity_);
      // Records of 20 bytes or more, as nearly all are.
      if (end_capacity_ < planned_bytes_ / 20) capacity = std::max(capacity, planned_bytes_ / 20);
      std::unique_ptr<std::size_t[]> ends(new std::size_t[capacity]);
      if (count_ > 0) std::memcpy(ends.get(), ends_.get(), count_ * sizeof(std::size_t));
      old_ends = std::exchange(ends_, std::move(ends));
      end_capacity_ = capacity;
    }
    if (is_published_) Republish();
  }
  void Republish() {
    published_.bytes = bytes_.get();
    published_.ends = ends_.get();
    published_.count = ended_;
    common::PublishEndedRecords(published_);
  }

  std::unique_ptr<char[]> bytes_;
  std::size_t size_ = 0, capacity_ = 0, planned_bytes_ = 0;
  std::unique_ptr<std::size_t[]> ends_;
  std::size_t count_ = 0, end_capacity_ = 0;
  // Records of the batches that ended, the first of those queued.
  std::size_t ended_ = 0;
  std::int64_t at_ = 0;
  bool clean_end_ = true;
  common::EndedRecords published_;
  bool is_published_ = false;
};

}  // namespace scanner

#endif  // SCANNER_RECORD_QUEUE_H_
