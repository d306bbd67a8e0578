// segment_table.h: the index's table of entries, cut into segments by hash,
// each laid out and grown on its own.
#ifndef SCANNER_SEGMENT_TABLE_H_
#define SCANNER_SEGMENT_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace scanner {

// An entry, 0 when the slot is empty:
//   bits 63-41  hash bits (23), which also place the entry in its segment
//   bits 40-34  length + 1 (1 to 81)
//   bit  33     the bytes are in the cache
//   bits 32-0   offset of the bytes in the file, or in the cache
using IndexEntry = std::uint64_t;

namespace entry {
inline constexpr int kHashShift = 41;
inline constexpr int kLengthShift = 34;
inline constexpr std::uint64_t kInCache = std::uint64_t{1} << 33;
inline constexpr std::uint64_t kOffsetMask = kInCache - 1;
inline constexpr int kHashBits = 23;

// The hash bits an entry keeps of a line's 64-bit hash; the segment is
// chosen by the top 8 bits, which the entry does not keep.
inline std::uint64_t HashPart(std::uint64_t hash) {
  return (hash >> 33) & ((std::uint64_t{1} << kHashBits) - 1);
}
inline std::uint64_t HashOf(IndexEntry e) { return e >> kHashShift; }
inline std::size_t LengthOf(IndexEntry e) {
  return static_cast<std::size_t>((e >> kLengthShift) & 0x7F) - 1;
}
inline std::uint64_t WhereOf(IndexEntry e) { return e & kOffsetMask; }
inline IndexEntry Make(std::uint64_t hash_part, std::size_t length,
                       std::uint64_t where) {
  return hash_part << kHashShift |
         static_cast<std::uint64_t>(length + 1) << kLengthShift | where;
}
}  // namespace entry

// While the file is read the entries are only appended, so that reading a
// collection of millions of lines writes memory in order instead of at
// random (random inserts cost 100 ns a line, most of it waiting for
// memory). Placing them then sorts each segment by hash and lays the
// entries out for linear probing; entries added after that are put in
// their place, and a segment whose load grows too high is laid out anew.
class SegmentTable {
 public:
  static constexpr std::size_t kSegments = 256;

  SegmentTable();
  ~SegmentTable();
  SegmentTable(const SegmentTable&) = delete;
  SegmentTable& operator=(const SegmentTable&) = delete;

  // Makes room for about this many entries. Only before the first.
  void Reserve(std::size_t entries);
  // Adds the entry of a line with this 64-bit hash. Before Place, returns
  // its number within its segment, for At.
  std::uint32_t Add(std::uint64_t hash, IndexEntry e);
  // The number Add will give the next entry of this hash, before Place.
  std::uint32_t NextNumber(std::uint64_t hash);
  // An entry added before Place, by the hash and the number Add gave.
  IndexEntry& At(std::uint64_t hash, std::uint32_t number);
  // Lays the entries out for lookups, the segments shared among a few
  // threads when there are many entries.
  void Place();
  bool placed() const { return placed_; }
  // Once placed: the slot a lookup of the hash starts at; the entries that
  // may hold the line follow it up to the next empty slot (0).
  IndexEntry* Home(std::uint64_t hash);
  // Bytes the slots take.
  std::size_t Bytes() const;

 private:
  struct Segment;
  Segment& Of(std::uint64_t hash);

  std::unique_ptr<Segment[]> segments_;
  std::vector<IndexEntry> scratch_;  // room to sort a segment in
  bool placed_ = false;
};

}  // namespace scanner

#endif  // SCANNER_SEGMENT_TABLE_H_
