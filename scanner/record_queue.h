// record_queue.h: the records a batch adds to the collection, held until
// the batch's one write.
#ifndef SCANNER_RECORD_QUEUE_H_
#define SCANNER_RECORD_QUEUE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace scanner {

// Records (a text and its CR LF) one after the other, where each ends, and
// the offset of the file the first goes to.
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
    MarkHash(hash);
    return at;
  }
  // The last record queued.
  std::string_view Last() const {
    const std::size_t start = ends_.size() > 1 ? ends_[ends_.size() - 2] : 0;
    return std::string_view(bytes_).substr(start);
  }
  // Whether a record of exactly `text`, of LineHash `hash`, is queued.
  bool Contains(std::string_view text, std::uint64_t hash) const {
    // A batch of new lines asks this of each: most are answered by the
    // bits of the hashes queued, without looking at the records.
    if (!HashMarked(hash)) return false;
    std::size_t start = 0;
    for (std::size_t end : ends_) {
      if (end - start == text.size() + 2 &&
          std::memcmp(bytes_.data() + start, text.data(), text.size()) == 0) {
        return true;
      }
      start = end;
    }
    return false;
  }
  // The queued records are in the file now: the next goes behind them,
  // behind their CR LF.
  void Written() {
    at_ += static_cast<std::int64_t>(bytes_.size());
    bytes_.clear();
    ends_.clear();
    for (std::uint64_t& word : hashes_) word = 0;
    clean_end_ = true;
  }

  bool empty() const { return bytes_.empty(); }
  const std::string& bytes() const { return bytes_; }
  const std::vector<std::size_t>& ends() const { return ends_; }
  std::int64_t at() const { return at_; }
  // The file ends in a line end (or is empty) where the records go.
  bool clean_end() const { return clean_end_; }

 private:
  static constexpr std::size_t kHashBits = 2048;
  static std::size_t BitOf(std::uint64_t hash) { return (hash >> 20) % kHashBits; }
  void MarkHash(std::uint64_t hash) { hashes_[BitOf(hash) / 64] |= 1ULL << (BitOf(hash) % 64); }
  bool HashMarked(std::uint64_t hash) const {
    return (hashes_[BitOf(hash) / 64] >> (BitOf(hash) % 64) & 1) != 0;
  }

  std::string bytes_;
  std::vector<std::size_t> ends_;
  std::int64_t at_ = 0;
  bool clean_end_ = true;
  std::uint64_t hashes_[kHashBits / 64] = {};  // a bit for each hash queued
};

}  // namespace scanner

#endif  // SCANNER_RECORD_QUEUE_H_
