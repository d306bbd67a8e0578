// line_index.h: what a reread of the collection file would see, kept as an
// index, so that testing a line costs a lookup instead of a pass over the
// whole file.
#ifndef SCANNER_LINE_INDEX_H_
#define SCANNER_LINE_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace scanner {

// The lines of a collection file as reading it under DOS line rules gives
// them: split at CR or CR LF, the last line counting even without a line
// end. Only lines of at most 80 bytes are kept, since no candidate is
// longer. Lines are held as 8-byte entries of hash bits and file offsets;
// a hit is confirmed against the real bytes, read from the file or from a
// bounded cache of lines already confirmed, so the answers are exact.
//
// Memory follows the lines: the table is cut into segments by hash, each
// laid out and grown on its own, so that it takes some 10 to 12 bytes per
// line and growing never holds two copies of the whole table.
class LineIndex {
 public:
  static constexpr std::size_t kLongestLine = 80;
  static constexpr std::size_t kDefaultCacheBytes = 4u << 20;

  // `fd` reads the collection file to confirm hits, without moving its
  // offset; it stays the caller's, open as long as the index is used.
  explicit LineIndex(int fd, std::size_t max_cache_bytes = kDefaultCacheBytes);
  ~LineIndex();
  LineIndex(const LineIndex&) = delete;
  LineIndex& operator=(const LineIndex&) = delete;

  // Takes the next bytes of the file, which start at `offset`. Returns
  // false when a line lies beyond the offsets an entry can hold (8 GiB);
  // the index is then of no more use. Lines this run appends are `cached`:
  // they are the likeliest to be met again, and their bytes are at hand.
  bool Feed(std::string_view bytes, std::int64_t offset, bool cached = false);
  // Makes room for about this many lines at once rather than growing step
  // by step. Only before the first line.
  void Reserve(std::size_t lines);
  // Before the first line: keep only the lines equal to one of these texts
  // (each kept with its bytes), for a probing pass that answers for them
  // alone. Lines are passed over by their length and first bytes, most of
  // them without a hash.
  void KeepOnly(std::span<const std::string_view> texts);
  // True when Contains answers for the text: always, unless KeepOnly left
  // it out.
  bool Covers(std::string_view text) const;
  // Lays out the lines fed so far for lookups; Contains does it when it
  // has not been done.
  void Place();
  // True when a reread would find a line equal to the text.
  bool Contains(std::string_view text);

  // Bytes the table and the cache take now.
  std::size_t MemoryBytes() const;

 private:
  struct Segment;
  using Entry = std::uint64_t;

  static std::uint64_t Hash(std::string_view text);
  // A line fed whole: added, or passed over when KeepOnly rules it out.
  // `may_wait` when its bytes stay put until the piece is done, so that it
  // may wait in the queue.
  void Take(std::int64_t offset, std::string_view text, bool cached,
            bool may_wait);
  static std::size_t PrefixBit(std::string_view text);
  void AddLine(std::int64_t offset, std::string_view text, bool cached,
               std::uint64_t hash);
  // Lines wait in a short queue while their slots are fetched from memory.
  void Queue(std::int64_t offset, std::string_view text, bool cached);
  void AddQueued();
  // True when the entry holds exactly the text; moves a confirmed line
  // into the cache when there is room.
  bool Holds(Entry& entry, std::string_view text);
  // Keeps the bytes in the cache; the entry's place, or 0 when full.
  Entry Cached(std::string_view text, Entry hash_part);
  Segment& SegmentOf(std::uint64_t hash);

  int fd_;
  std::size_t max_cache_bytes_;
  static constexpr std::size_t kSegments = 256;
  std::unique_ptr<Segment[]> segments_;
  static constexpr std::size_t kRecentSlots = 1u << 14;
  struct FreeEntries {
    void operator()(Entry* p) const;
  };
  // Lines found lately, all in the cache; zeroed pages from the system.
  std::unique_ptr<Entry[], FreeEntries> recent_;
  // The cache: blocks that grow one at a time, so it never moves.
  static constexpr std::size_t kCacheBlock = 1u << 16;
  std::vector<std::unique_ptr<char[]>> cache_blocks_;
  std::size_t cache_used_ = 0;  // bytes in use in the last block
  bool overflowed_ = false;
  bool placed_ = false;         // the segments are laid out for lookups
  std::vector<Entry> scratch_;  // room to sort a segment in
  bool keeping_ = false;        // KeepOnly is in force
  std::vector<std::uint64_t> kept_;     // the hashes of the texts kept, sorted
  std::uint64_t prefix_bits_[64] = {};  // PrefixBit of each text kept

  // The line under way: where it starts, how long it is so far, and its
  // bytes while it is short enough to matter.
  std::int64_t line_start_ = 0;
  std::size_t line_length_ = 0;
  char line_[kLongestLine];
  bool after_cr_ = false;  // an LF next belongs to the last line end

  struct Queued {
    std::int64_t offset;
    std::string_view text;  // within the piece being fed
    std::uint64_t hash;
    bool cached;
  };
  static constexpr std::size_t kQueueLength = 16;
  Queued queued_[kQueueLength];
  std::size_t queued_count_ = 0;
};

}  // namespace scanner

#endif  // SCANNER_LINE_INDEX_H_
