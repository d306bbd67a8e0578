// line_index.h: what a reread of the collection file would see, kept as an
// index, so that testing a line costs a lookup instead of a pass over the
// whole file.
#ifndef SCANNER_LINE_INDEX_H_
#define SCANNER_LINE_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace scanner {

// The lines of a collection file as reading it under DOS line rules gives
// them: split at CR or CR LF, the last line counting even without a line
// end. Only lines of at most 80 bytes are kept, since no candidate is
// longer. Lines are held as hashes and file offsets; a hit is confirmed
// against the real bytes, read from the file or from a bounded cache of
// lines already confirmed, so the answers are exact.
class LineIndex {
 public:
  static constexpr std::size_t kLongestLine = 80;
  static constexpr std::size_t kDefaultTableBytes = 48u << 20;
  static constexpr std::size_t kDefaultCacheBytes = 8u << 20;

  // `fd` reads the collection file to confirm hits; the index owns it.
  LineIndex(int fd, std::size_t max_table_bytes = kDefaultTableBytes,
            std::size_t max_cache_bytes = kDefaultCacheBytes);
  ~LineIndex();
  LineIndex(const LineIndex&) = delete;
  LineIndex& operator=(const LineIndex&) = delete;

  // Takes the next bytes of the file, which start at `offset`. Returns
  // false once the index has outgrown its cap; it is then of no more use.
  // Lines this run appends are `cached`: they are the likeliest to be met
  // again, and their bytes are at hand.
  bool Feed(std::string_view bytes, std::int64_t offset, bool cached = false);
  // Makes room for about this many lines at once, within the cap, rather
  // than growing step by step. Only before the first line.
  void Reserve(std::size_t lines);
  // True when a reread would find a line equal to the text.
  bool Contains(std::string_view text);

  bool overflowed() const { return overflowed_; }
  std::size_t line_count() const { return used_; }

 private:
  struct Entry;

  static std::uint64_t Hash(std::string_view text);
  // The part of the hash an entry keeps, and the first slot it probes.
  static std::uint32_t Tag(std::string_view text);
  static std::size_t Slot(std::uint32_t tag);
  void AddLine(std::int64_t offset, std::string_view text, bool cached);
  void AddLine(std::int64_t offset, std::string_view text, bool cached, std::uint32_t tag);
  // Lines wait in a short queue while their slots are fetched from memory.
  void Queue(std::int64_t offset, std::string_view text, bool cached);
  void AddQueued();
  // True when the entry holds exactly the text; moves a confirmed line
  // into the cache when there is room.
  bool Holds(Entry& entry, std::string_view text);
  bool Grow();

  int fd_;
  std::size_t max_table_bytes_, max_cache_bytes_;
  std::vector<Entry> table_;
  static constexpr std::size_t kRecentSlots = 1u << 14;
  std::vector<Entry> recent_;  // lines found lately, all in the cache
  std::size_t used_ = 0;
  std::string cache_;
  bool overflowed_ = false;

  // The line under way: where it starts, how long it is so far, and its
  // bytes while it is short enough to matter.
  std::int64_t line_start_ = 0;
  std::size_t line_length_ = 0;
  char line_[kLongestLine];
  bool after_cr_ = false;  // an LF next belongs to the last line end

  struct Queued {
    std::int64_t offset;
    std::string_view text;  // within the piece being fed
    std::uint32_t tag;
    bool cached;
  };
  static constexpr std::size_t kQueueLength = 16;
  Queued queued_[kQueueLength];
  std::size_t queued_count_ = 0;
};

}  // namespace scanner

#endif  // SCANNER_LINE_INDEX_H_
