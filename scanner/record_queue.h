// record_queue.h: the records a batch adds to the collection, held until
// the batch's one write.
#ifndef SCANNER_RECORD_QUEUE_H_
#define SCANNER_RECORD_QUEUE_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace scanner {

// Records (a text and its CR LF) one after the other, where each ends, and
// the offset of the file the first goes to. A look-up finds a record by
// its hash in a table of its own, so that it costs the same however many
// records are queued.
class RecordQueue {
 public:
  // Nothing queued; the next record goes to `at`, behind a line end or not.
  void Start(std::int64_t at, bool clean_end) {
    at_ = at;
    clean_end_ = clean_end;
  }
  // Queues the record of `text`, whose LineHash is `hash`; returns the
  // offset it goes to.
  std::int64_t Add(std::string_view text, std::uint64_t hash) {
    const std::int64_t at = at_ + static_cast<std::int64_t>(bytes_.size());
    bytes_ += text;
    bytes_ += "\r\n";
    ends_.push_back(bytes_.size());
    File(HashPart(hash), first_number_ + static_cast<std::uint32_t>(ends_.size()));
    return at;
  }
  // The last record queued.
  std::string_view Last() const {
    const std::size_t start = ends_.size() > 1 ? ends_[ends_.size() - 2] : 0;
    return std::string_view(bytes_).substr(start);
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
          std::memcmp(bytes_.data() + start, text.data(), text.size()) == 0) {
        return true;
      }
    }
  }
  // The queued records are in the file now: the next goes behind them,
  // behind their CR LF.
  void Written() {
    at_ += static_cast<std::int64_t>(bytes_.size());
    bytes_.clear();
    // The table's slots go stale all at once: only numbers above the first
    // one of the queue count.
    if (first_number_ > kLastFirstNumber) {
      std::fill(slots_.begin(), slots_.end(), Slot{});
      first_number_ = 0;
    } else {
      first_number_ += static_cast<std::uint32_t>(ends_.size());
    }
    ends_.clear();
    clean_end_ = true;
  }

  bool empty() const { return bytes_.empty(); }
  const std::string& bytes() const { return bytes_; }
  const std::vector<std::size_t>& ends() const { return ends_; }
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
  // Numbers stay below 2^32 while a queue holds fewer records than this.
  static constexpr std::uint32_t kLastFirstNumber = std::numeric_limits<std::uint32_t>::max() / 2;

  static std::uint32_t HashPart(std::uint64_t hash) {
    return static_cast<std::uint32_t>(hash >> 32);
  }
  bool Live(const Slot& slot) const { return slot.number > first_number_; }
  // Files a record in the table, which grows to keep at least half its
  // slots free.
  void File(std::uint32_t part, std::uint32_t number) {
    if (2 * ends_.size() > slots_.size()) Grow();
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = part & mask;
    while (Live(slots_[i])) i = (i + 1) & mask;
    slots_[i] = {part, number};
  }
  void Grow() {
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

  std::string bytes_;
  std::vector<std::size_t> ends_;
  std::int64_t at_ = 0;
  bool clean_end_ = true;
  std::vector<Slot> slots_;
  // The number of the records queued before this queue's first.
  std::uint32_t first_number_ = 0;
};

}  // namespace scanner

#endif  // SCANNER_RECORD_QUEUE_H_
