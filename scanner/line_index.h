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

#include "scanner/byte_cache.h"
#include "scanner/dos_lines.h"
#include "scanner/line_hash.h"
#include "scanner/probe_filter.h"
#include "scanner/probe_parts.h"
#include "scanner/segment_table.h"

namespace scanner {

// The lines of a collection file as reading it under DOS line rules gives
// them: split at CR or CR LF, the last line counting even without a line
// end. Only lines of at most 80 bytes are kept, since no candidate is
// longer. Lines are held as 8-byte entries of hash bits and file offsets;
// a hit is confirmed against the real bytes, read from the file or from a
// bounded cache of lines already confirmed, so the answers are exact.
//
// Memory follows the distinct lines: a line the file holds again among the
// lines met lately is indexed once, and the table is cut into segments by
// hash, each laid out and grown on its own, so that it takes some 10 to 12
// bytes per line and growing never holds two copies of the whole table.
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
  // false when the index can hold no more lines (some 8 billion lines
  // beyond the first 8 GiB of the file, or past memory); it is then of no
  // more use. Lines this run appends are `cached`:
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
  // In place of feeding the file: what it was read in parts for (by a
  // probing pass after KeepOnly, or by IndexInParts) up to where reading
  // stopped, and the last line's first bytes, `tail`, which start behind
  // found.last_return (all of them, or kLongestLine + 2 where the line has
  // more). Returns false as Feed does.
  bool TakePartsRead(const PartsRead& found, std::string_view tail);
  // Before the first line, in place of feeding the file open on the
  // descriptor: reads it (some `size` bytes) by `parts` threads at once,
  // in chunks of `piece_bytes` (probe_parts.h), each line hashed and filed
  // by the thread that read it, and lays the table out with them, as
  // feeding the bytes up to the stop and a first lookup would. TakePartsRead
  // then takes the result (it has no lines) and the last line's bytes.
  PartsRead IndexInParts(std::int64_t size, unsigned parts, std::size_t piece_bytes);
  // What KeepOnly keeps, for the parts of such a pass.
  const ProbeFilter& probe_filter() const { return probe_; }
  // What the index says of a text, in one lookup.
  enum class Answer {
    kPresent,     // a reread would find a line equal to it
    kAbsent,      // it would not
    kNotCovered,  // KeepOnly left it out: the index cannot tell
  };
  Answer Find(std::string_view text) { return Find(text, LineHash(text)); }
  // The same, with the text's LineHash already at hand.
  Answer Find(std::string_view text, std::uint64_t hash);
  // Asks memory for the slots a Find of this hash will look at, so that a
  // batch's lookups wait on memory once, all together, and not one by one.
  void Prefetch(std::uint64_t hash);
  // After Prefetch: asks memory for the cached bytes that the slot of lines
  // found lately points to, the lookup's second wait, once that slot is in.
  void PrefetchText(std::uint64_t hash) const;
  // The lines so far end in a whole line end: a record whose text holds no
  // CR, known so by the caller, may be taken by AddAppended.
  bool AtLineStart() const { return lines_.AtLineStart(); }
  // Takes such a record, at `offset`, from the hash its lookup made: the
  // same as feeding its bytes (cached), without splitting or hashing them
  // again. Returns false as Feed does.
  bool AddAppended(std::string_view text, std::uint64_t hash, std::int64_t offset);
  // The records the run has queued for the file but not written yet, the
  // first at `offset`: a line found there is confirmed from these bytes,
  // which stay put until the next call, not read from the file. Empty:
  // none.
  void SetPending(std::string_view bytes, std::int64_t offset) { pending_ = {bytes, offset}; }
  // True when Find answers for the text: always, unless KeepOnly left it
  // out.
  bool Covers(std::string_view text) const;
  // True when Find says kPresent.
  bool Contains(std::string_view text);

  // Bytes the table, the cache, the far offsets and the tables of lines met
  // lately take now, so that a test can bound what a collection costs.
  std::size_t MemoryBytes() const;

 private:
  using Entry = IndexEntry;

  // A line fed whole: added, or passed over when KeepOnly rules it out.
  // `may_wait` when its bytes stay put until the piece is done, so that it
  // may wait among the staged lines.
  void Take(std::int64_t offset, std::string_view text, bool cached,
            bool may_wait);
  void AddLine(std::int64_t offset, std::string_view text, bool cached,
               std::uint64_t hash);
  // IndexInParts' steps: the parts made ready, and the table's room for
  // what they file; and what the parts filed in front of the stop, laid
  // out.
  struct PartFiling;
  std::vector<PartFiling> PrepareParts(std::int64_t size, unsigned parts);
  void TakeFiled(std::span<PartFiling> read, std::int64_t stop);
  // Lines are staged, a few at a time, while their slots are fetched from
  // memory.
  void Stage(std::int64_t offset, std::string_view text, bool cached);
  void AddStaged();
  // True when the entry is of exactly the text; moves a confirmed line
  // into the cache when there is room.
  bool Matches(Entry& entry, std::string_view text);
  // An entry for the text with its bytes in the cache; 0 when full.
  Entry Cached(std::string_view text, std::uint64_t hash_part);
  // An entry for the line at `offset` of the file; 0 when no more offsets
  // can be held.
  Entry AtOffset(std::uint64_t hash_part, std::size_t length, std::int64_t offset);
  // Where the line of an entry not in the cache starts in the file.
  std::int64_t OffsetOf(Entry e) const {
    return (e & entry::kFar) ? far_[entry::WhereOf(e)]
                             : static_cast<std::int64_t>(entry::WhereOf(e));
  }

  int fd_;
  SegmentTable table_;
  ByteCache cache_;
  ProbeFilter probe_;
  DosLines<kLongestLine> lines_;
  // The piece being fed and where it starts in the file.
  struct Piece {
    std::string_view bytes;
    std::int64_t offset = 0;
  } piece_, pending_;
  bool overflowed_ = false;
  // The offsets at or beyond 8 GiB, which an entry numbers instead.
  std::vector<std::int64_t> far_;

  static constexpr std::size_t kRecentSlots = 1u << 14;
  struct FreeEntries {
    void operator()(void* p) const;
  };
  // Lines found lately, all in the cache; zeroed pages from the system.
  std::unique_ptr<Entry[], FreeEntries> recent_;
  // Lines indexed lately while the file is read, two to a set, by the top
  // half of their hash and their number in the table plus one (0: none),
  // so that a line met again is not indexed twice.
  struct Seen {
    std::uint32_t high;
    std::uint32_t number;
  };
  static constexpr std::size_t kSeenSlots = 1u << 14;
  std::unique_ptr<Seen[], FreeEntries> seen_;

  // Where the last lookup that found nothing stopped, for a line of its
  // hash added before any other: one probe both asks and places. Any add
  // forgets it, since it may move entries.
  struct Miss {
    std::uint64_t hash = 0;
    Entry* stop = nullptr;
  } miss_;

  struct Staged {
    std::int64_t offset;
    std::string_view text;  // within the piece being fed
    std::uint64_t hash;
    bool cached;
  };
  static constexpr std::size_t kStagedLines = 16;
  struct {
    Staged lines[kStagedLines];
    std::size_t count = 0;
  } staged_;
};

}  // namespace scanner

#endif  // SCANNER_LINE_INDEX_H_
