// segment_table.h: the index's table of entries, cut into segments by hash,
// each laid out and grown on its own.
#ifndef SCANNER_SEGMENT_TABLE_H_
#define SCANNER_SEGMENT_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace scanner {

// An entry, 0 when the slot is empty:
//   bits 63-42  hash bits (22), which also place the entry in its segment
//   bits 41-35  length + 1 (1 to 81)
//   bit  34     the offset lies beyond bits 32-0: they number it among the
//               index's far offsets
//   bit  33     the bytes are in the cache
//   bits 32-0   offset of the bytes in the file (below 8 GiB), or in the
//               cache, or the number of a far offset
using IndexEntry = std::uint64_t;

namespace entry {
inline constexpr int kHashShift = 42;
inline constexpr int kLengthShift = 35;
inline constexpr std::uint64_t kFar = std::uint64_t{1} << 34;
inline constexpr std::uint64_t kInCache = std::uint64_t{1} << 33;
inline constexpr std::uint64_t kOffsetMask = kInCache - 1;
inline constexpr int kHashBits = 22;

// The hash bits an entry keeps of a line's 64-bit hash; the segment is
// chosen by the top 8 bits, which the entry does not keep.
inline std::uint64_t HashPart(std::uint64_t hash) {
  return (hash >> 34) & ((std::uint64_t{1} << kHashBits) - 1);
}
inline std::uint64_t HashOf(IndexEntry e) { return e >> kHashShift; }
inline std::size_t LengthOf(IndexEntry e) {
  return static_cast<std::size_t>((e >> kLengthShift) & 0x7F) - 1;
}
inline std::uint64_t WhereOf(IndexEntry e) { return e & kOffsetMask; }
// Where a hash part falls among n slots: its share of them, so that a
// segment can change its size by any amount.
inline std::size_t SlotOf(std::uint64_t hash_part, std::size_t n) {
  return static_cast<std::size_t>((hash_part * n) >> kHashBits);
}
inline IndexEntry Make(std::uint64_t hash_part, std::size_t length,
                       std::uint64_t where) {
  return hash_part << kHashShift |
         static_cast<std::uint64_t>(length + 1) << kLengthShift | where;
}
}  // namespace entry

// While the file is read the entries are only appended, so that reading a
// collection of millions of lines writes memory in order instead of at
// random (random inserts cost 100 ns a line, most of it waiting for
// memory). Laying them out then sorts each segment by hash and lays the
// entries out for linear probing. From then on every segment stays in hash
// order: an entry added is put in its place in that order, and a segment
// whose load grows too high is spread over more slots in one pass, with no
// sort. The order lets a lookup stop at the first entry of a greater hash,
// not only at an empty slot, and the slot it stops at is where the line
// goes when it is absent.
class SegmentTable {
 public:
  static constexpr std::size_t kSegments = 256;
  // Slot arrays of this many bytes or more come straight from the system.
  static constexpr std::size_t kMapFrom = 64 * 1024;

  SegmentTable();
  ~SegmentTable();
  SegmentTable(const SegmentTable&) = delete;
  SegmentTable& operator=(const SegmentTable&) = delete;

  // Makes room for about this many entries, taken from memory only as it
  // is written where it comes from the system. Only before the first.
  void Reserve(std::size_t entries);
  // Adds the entry of a line with this 64-bit hash. Before LayOut, returns
  // its number within its segment, for At. Once laid out, `stop` may be
  // the slot a lookup of the hash stopped at (see Stops), when nothing was
  // added since: the entry goes there without a second probe.
  std::uint32_t Add(std::uint64_t hash, IndexEntry e, IndexEntry* stop = nullptr) {
    Segment& segment = Of(hash);
    if (laid_out_) {
      segment.Put(e, stop, spread_from_);
      return 0;
    }
    if (segment.used == segment.capacity)
      segment.Resize(segment.capacity + segment.capacity / 2 + 16);
    segment.slots[segment.used] = e;
    return segment.used++;
  }
  // Before the first entry, from any of several threads at once: room for
  // n entries of segment s in the room Reserve made, or nullptr when what
  // is left is short of them. The room is the caller's to fill and to give
  // to LayOutFrom as runs, which may thus lie in the segment's own slots:
  // the entries are then written once, into memory the table keeps.
  IndexEntry* Claim(std::size_t s, std::size_t n);
  // All the room claimed in segment s, in the order claimed.
  std::span<IndexEntry> Claimed(std::size_t s) const {
    return {segments_[s].slots.get(), segments_[s].claimed};
  }
  // An entry added before LayOut, by the hash and the number Add gave.
  IndexEntry& At(std::uint64_t hash, std::uint32_t number) {
    return Of(hash).slots[number];
  }
  // Lays the entries out for lookups, the segments shared among a few
  // threads when there are many entries. Asked before every lookup: once
  // laid out, it only looks at a flag.
  void LayOut() {
    if (!laid_out_) LayOutHeld();
  }
  // Runs of entries held elsewhere, all of one segment.
  using Runs = std::span<const std::span<const IndexEntry>>;
  // LayOut, with the entries of each segment s also taken from the runs
  // `from(s)` gives (in memory of its own or its Claim'd slots), read
  // straight into its layout; `done(s)` is called,
  // on the thread that lays the segment out, once they are read, before
  // its slots are taken, so that their memory can go back first.
  void LayOutFrom(const std::function<Runs(std::size_t)>& from,
                  const std::function<void(std::size_t)>& done);
  bool laid_out() const { return laid_out_; }
  // Once laid out: the slot a lookup of the hash starts at; the entries that
  // may hold the line follow it up to the next empty slot (0).
  IndexEntry* Home(std::uint64_t hash) {
    Segment& segment = Of(hash);
    return &segment.slots[entry::SlotOf(entry::HashPart(hash), segment.homes)];
  }
  // Once laid out, whether a lookup of the hash that has come to this
  // entry, passing the ones before it, is done: the entries behind an empty
  // slot or one of a greater hash part cannot be of the hash.
  static bool Stops(IndexEntry e, std::uint64_t hash_part) {
    return e == 0 || entry::HashOf(e) > hash_part;
  }
  // Bytes the slots take, and the copy a segment is spread from.
  std::size_t Bytes() const;

 private:
  // One part of the table: the lines whose hash begins with its number.
  // Laying out sorts its entries by hash within the cache and lays them out
  // for linear probing: each at its home slot, or right behind the entries
  // before it. The slots behind the home range take what runs past it, and
  // the last slot stays empty, so a probe never wraps. The entries in slot
  // order are then in hash order, and stay so.
  struct Segment {
    // Big slot arrays come straight from the system, so that growing moves
    // pages instead of copying them, pages never written take no memory,
    // and what is given back leaves no holes in the heap; small ones come
    // from the heap, so that a small index costs no system calls.
    struct Slots {
      IndexEntry* p = nullptr;
      std::size_t bytes = 0;
      ~Slots();
      void Release();
      IndexEntry& operator[](std::size_t i) const { return p[i]; }
      IndexEntry* get() const { return p; }
    };
    Slots slots;
    std::uint32_t capacity = 0;
    std::uint32_t homes = 0;  // 0 while the entries are only appended
    std::uint32_t used = 0;
    std::uint32_t claimed = 0;  // slots given by Claim

    void Resize(std::size_t n);
    // Lays out the `used` entries held at the front and those of `runs`
    // for `n` home slots; `scratch` is room to sort in. Calls `runs_read`
    // once the runs are no longer needed.
    void LayOut(std::size_t n, Runs runs, std::vector<IndexEntry>& scratch,
                const std::function<void()>& runs_read);
    // Adds one entry once laid out, in its place in hash order (at `stop`
    // when that is known), spreading the segment over more slots first when
    // its load would pass 85% or the entry would take the last slot.
    // `spread_from` is room for Spread. Throws std::bad_alloc, the segment
    // as it was, when there is no memory to spread it.
    void Put(IndexEntry entry, IndexEntry* stop, Slots& spread_from);
    // Spreads the entries, in hash order as they are, over `n` home slots,
    // the slots grown as needed; `copy` is room for a copy of them.
    void Spread(std::size_t n, Slots& copy);
  };
  Segment& Of(std::uint64_t hash) { return segments_[hash >> 56]; }
  void LayOutHeld();

  std::unique_ptr<Segment[]> segments_;
  bool laid_out_ = false;
  // A copy of the slots of a segment being spread.
  Segment::Slots spread_from_;
  // The mapping Reserve made, in stretches of this many bytes, one a
  // segment, that go back all at once unless their segment let its go.
  char* reserved_ = nullptr;
  std::size_t stretch_ = 0;
};

}  // namespace scanner

#endif  // SCANNER_SEGMENT_TABLE_H_
