// record_queue.h: the records a run adds to the collection, held until
// they are written together.
#ifndef SCANNER_RECORD_QUEUE_H_
#define SCANNER_RECORD_QUEUE_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "common/ended_records.h"

namespace scanner {

// Records (a text and its CR LF) one after the other, where each ends, and
// the offset of the file the first goes to. A look-up finds a record by
// its hash in a table of its own, so that it costs the same however many
// records are queued; a queue made without look-ups keeps no table.
//
// The records of the batches that ended may be published for the signal
// handlers (common/ended_records.h): while they are, their bytes never move
// nor change under a handler; a queue that grows copies them to new room,
// publishes that, and only then lets the old room go.
class RecordQueue {
 public:
  explicit RecordQueue(bool look_ups = true) : look_ups_(look_ups) {}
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
  // Queues the record of `text`, whose LineHash is `hash`; returns the
  // offset it goes to.
  std::int64_t Add(std::string_view text, std::uint64_t hash) {
    const std::int64_t at = at_ + static_cast<std::int64_t>(size_);
    if (size_ + text.size() + 2 > capacity_ || count_ == end_capacity_)
      Grow(text.size() + 2);
    std::memcpy(bytes_.get() + size_, text.data(), text.size());
    std::memcpy(bytes_.get() + size_ + text.size(), "\r\n", 2);
    size_ += text.size() + 2;
    ends_[count_++] = size_;
    if (look_ups_) File(HashPart(hash), first_number_ + static_cast<std::uint32_t>(count_));
    return at;
  }
  // The last record queued.
  std::string_view Last() const {
    const std::size_t start = count_ > 1 ? ends_[count_ - 2] : 0;
    return bytes().substr(start);
  }
  // Whether a record of exactly `text`, of LineHash `hash`, is queued.
  bool Contains(std::string_view text, std::uint64_t hash) const {
    if (slots_.empty()) return false;
    const std::uint32_t part = HashPart(hash);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = part & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (!Live(slot)) return false;
      if (slot.hash != part) continue;
      const std::size_t k = slot.number - first_number_ - 1;
      const std::size_t start = k > 0 ? ends_[k - 1] : 0;
      if (ends_[k] - start == text.size() + 2 &&
          std::memcmp(bytes_.get() + start, text.data(), text.size()) == 0) {
        return true;
      }
    }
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
    // The table's slots go stale all at once: only numbers above the first
    // one of the queue count.
    if (first_number_ > kLastFirstNumber) {
      std::fill(slots_.begin(), slots_.end(), Slot{});
      first_number_ = 0;
    } else {
      first_number_ += static_cast<std::uint32_t>(count_);
    }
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
  // A queued record's hash bits and its number plus one among all records
  // queued so far (0: a slot never used).
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t number = 0;
  };
  static constexpr std::size_t kFirstSlots = 1024;
  static constexpr std::size_t kFirstBytes = 16 << 10;
  // Numbers stay below 2^32 while a queue holds fewer records than this.
  static constexpr std::uint32_t kLastFirstNumber = std::numeric_limits<std::uint32_t>::max() / 2;

  static std::uint32_t HashPart(std::uint64_t hash) {
    return static_cast<std::uint32_t>(hash >> 32);
  }
  bool Live(const Slot& slot) const { return slot.number > first_number_; }
  // Files a record in the table, which grows to keep at least half its
  // slots free.
  void File(std::uint32_t part, std::uint32_t number) {
    if (2 * count_ > slots_.size()) GrowTable();
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = part & mask;
    while (Live(slots_[i])) i = (i + 1) & mask;
    slots_[i] = {part, number};
  }
  void GrowTable() {
    std::vector<Slot> old(std::max(kFirstSlots, 2 * slots_.size()));
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (!Live(slot)) continue;
      std::size_t i = slot.hash & mask;
      while (Live(slots_[i])) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }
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
      std::size_t capacity = std::max<std::size_t>(kFirstSlots, 2 * end_capacity_);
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
  std::vector<Slot> slots_;
  // The number of the records queued before this queue's first.
  std::uint32_t first_number_ = 0;
  common::EndedRecords published_;
  bool is_published_ = false;
  bool look_ups_ = true;
};

}  // namespace scanner

#endif  // SCANNER_RECORD_QUEUE_H_
