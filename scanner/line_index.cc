// line_index.cc: the collection's lines as hash bits and offsets.
#include "scanner/line_index.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <source_location>
#include <type_traits>
#include <utility>

#include "common/byte_mask.h"
#include "common/failure.h"
#include "common/io.h"
#include "common/source_number.h"
#include "scanner/file_part.h"
#include "scanner/line_hash.h"

MOVRI_SOURCE_NUMBER(5);

namespace scanner {
namespace {

using entry::HashOf;
using entry::HashPart;
using entry::LengthOf;

// Reads exactly n bytes at the offset; false on any shortfall.
bool ReadAt(int fd, char* out, std::size_t n, std::int64_t offset) {
  std::size_t got = 0;
  common::IoStatus status = common::PreadAll(fd, out, n, offset, &got);
  // A line that cannot be read back cannot be taken for absent: that
  // would store it twice.
  if (!status) common::Fail(common::FailureNumberFor(status.error), std::source_location::current());
  return got == n;
}

}  // namespace

void LineIndex::FreeEntries::operator()(void* p) const { std::free(p); }

LineIndex::LineIndex(int fd, std::size_t max_cache_bytes)
    : fd_(fd),
      cache_(max_cache_bytes),
      recent_(static_cast<Entry*>(std::calloc(kRecentSlots, sizeof(Entry)))),
      seen_(static_cast<Seen*>(std::calloc(kSeenSlots, sizeof(Seen)))) {
  if (recent_ == nullptr || seen_ == nullptr) throw std::bad_alloc();
}

LineIndex::~LineIndex() = default;

void LineIndex::KeepOnly(std::span<const std::string_view> texts) {
  probe_.KeepOnly(texts, kLongestLine);
}

bool LineIndex::Covers(std::string_view text) const {
  return !probe_.active() || text.size() > kLongestLine ||
         probe_.Keeps(LineHash(text));
}

void LineIndex::Take(std::int64_t offset, std::string_view text, bool cached,
                     bool may_wait) {
  if (!probe_.active()) {
    if (may_wait) {
      Stage(offset, text, cached);
    } else {
      AddLine(offset, text, cached, LineHash(text));
    }
    return;
  }
  if (!probe_.MayKeep(text)) return;
  std::uint64_t hash = LineHash(text);
  if (!probe_.Keeps(hash)) return;
  // Its bytes are at hand: kept, no read of the file confirms it later.
  AddLine(offset, text, /*cached=*/true, hash);
}

void LineIndex::Reserve(std::size_t lines) { table_.Reserve(lines); }

std::size_t LineIndex::MemoryBytes() const {
  return kRecentSlots * sizeof(Entry) + kSeenSlots * sizeof(Seen) +
         cache_.Bytes() + table_.Bytes() + far_.capacity() * sizeof(std::int64_t);
}

LineIndex::Entry LineIndex::Cached(std::string_view text,
                                   std::uint64_t hash_part) {
  std::uint64_t where = cache_.Keep(text);
  if (where == ByteCache::kFull) return 0;
  return entry::Make(hash_part, text.size(), entry::kInCache | where);
}

LineIndex::Entry LineIndex::AtOffset(std::uint64_t hash_part, std::size_t length,
                                     std::int64_t offset) {
  const auto where = static_cast<std::uint64_t>(offset);
  if (where <= entry::kOffsetMask) return entry::Make(hash_part, length, where);
  if (far_.size() > entry::kOffsetMask) return 0;
  far_.push_back(offset);
  return entry::Make(hash_part, length, entry::kFar | (far_.size() - 1));
}

bool LineIndex::Matches(Entry& e, std::string_view text) {
  if (LengthOf(e) != text.size()) return false;
  if (e & entry::kInCache) {
    return common::SameBytes(cache_.At(entry::WhereOf(e)), text.data(),
                             text.size());
  }
  std::int64_t offset = OffsetOf(e);
  std::int64_t in_piece = offset - piece_.offset;
  if (in_piece >= 0 && in_piece + static_cast<std::int64_t>(text.size()) <=
                           static_cast<std::int64_t>(piece_.bytes.size())) {
    // Still in the piece being fed: no read of the file needed.
    return common::SameBytes(piece_.bytes.data() + in_piece, text.data(),
                             text.size());
  }
  const std::int64_t in_pending = offset - pending_.offset;
  if (!pending_.bytes.empty() && in_pending >= 0 &&
      in_pending + static_cast<std::int64_t>(text.size()) <=
          static_cast<std::int64_t>(pending_.bytes.size())) {
    // Not in the file yet: the queued bytes are the record.
    return common::SameBytes(pending_.bytes.data() + in_pending, text.data(), text.size());
  }
  char bytes[kLongestLine];
  if (!ReadAt(fd_, bytes, text.size(), offset)) return false;
  if (std::memcmp(bytes, text.data(), text.size()) != 0) return false;
  if (Entry cached = Cached(text, HashOf(e))) e = cached;
  return true;
}

bool LineIndex::Contains(std::string_view text) {
  return Find(text) == Answer::kPresent;
}

void LineIndex::Prefetch(std::uint64_t hash) {
  __builtin_prefetch(&recent_[(hash >> 8) & (kRecentSlots - 1)]);
  table_.LayOut();
  // A lookup that finds nothing places the line, moving the entries behind
  // it up to the next empty slot, which is often in the next cache line or
  // the one after when the segment is nearly full (a third line: 4M new
  // tag lines 5% faster).
  const Entry* home = table_.Home(hash);
  __builtin_prefetch(home);
  __builtin_prefetch(home + 8);
  __builtin_prefetch(home + 16);
}

void LineIndex::PrefetchText(std::uint64_t hash) const {
  Entry recent = recent_[(hash >> 8) & (kRecentSlots - 1)];
  if ((recent & entry::kInCache) == 0) return;
  // Most lines are shorter than a cache line, but cross into the next one.
  const char* bytes = cache_.At(entry::WhereOf(recent));
  __builtin_prefetch(bytes);
  __builtin_prefetch(bytes + LengthOf(recent) - 1);
}

LineIndex::Answer LineIndex::Find(std::string_view text, std::uint64_t hash) {
  if (text.size() > kLongestLine) return Answer::kAbsent;
  // The last line, even without its line end, is read back too.
  std::string_view unfinished = lines_.Unfinished();
  if (!unfinished.empty() && unfinished.size() == text.size() &&
      common::SameBytes(unfinished.data(), text.data(), text.size())) {
    return Answer::kPresent;
  }
  if (probe_.active() && !probe_.Keeps(hash)) return Answer::kNotCovered;
  std::uint64_t part = HashPart(hash);
  // The same few thousand tag lines come back again and again: a small
  // table of lines found lately answers most lookups from the cache.
  Entry& recent = recent_[(hash >> 8) & (kRecentSlots - 1)];
  if (recent != 0 && HashOf(recent) == part && Matches(recent, text))
    return Answer::kPresent;
  table_.LayOut();
  for (Entry* e = table_.Home(hash);; ++e) {
    if (SegmentTable::Stops(*e, part)) {
      // Where the line goes if it is added next.
      miss_ = {hash, e};
      return Answer::kAbsent;
    }
    if (HashOf(*e) == part && Matches(*e, text)) {
      if (*e & entry::kInCache) recent = *e;
      return Answer::kPresent;
    }
  }
}

void LineIndex::AddLine(std::int64_t offset, std::string_view text, bool cached,
                        std::uint64_t hash) {
  if (text.size() > kLongestLine) return;
  // A line the file holds again is indexed once: finding the first is
  // enough, and a collection of few lines repeated (or of bare CRs) takes
  // memory by its distinct lines, not its records. The lines indexed
  // lately are looked at, two to a set; equal top hash bits mean the same
  // segment, where the number Add gave finds the entry.
  Seen* set = nullptr;
  std::uint32_t high = static_cast<std::uint32_t>(hash >> 32);
  if (!table_.laid_out()) {
    set = &seen_[((hash >> 12) & (kSeenSlots / 2 - 1)) * 2];
    for (int way = 0; way < 2; ++way) {
      if (set[way].number != 0 && set[way].high == high &&
          Matches(table_.At(hash, set[way].number - 1), text))
        return;
    }
  }
  std::uint64_t part = HashPart(hash);
  Entry e = cached ? Cached(text, part) : 0;
  if (e == 0) e = AtOffset(part, text.size(), offset);
  if (e == 0) {
    overflowed_ = true;
    return;
  }
  std::uint32_t number = table_.Add(hash, e, miss_.hash == hash ? miss_.stop : nullptr);
  miss_ = {};
  if (set != nullptr) {
    set[1] = set[0];
    set[0] = {high, number + 1};
  }
}

bool LineIndex::Feed(std::string_view bytes, std::int64_t offset, bool cached) {
  piece_ = {bytes, offset};
  lines_.Feed(
      bytes, offset,
      [&](std::int64_t at, std::string_view text, bool in_piece) {
        // A whole line in this piece is added from where it lies, in a
        // group whose table slots are fetched ahead.
        Take(at, text, cached, /*may_wait=*/in_piece);
      },
      [this] { return overflowed_; });
  AddStaged();
  piece_ = {};
  return !overflowed_;
}

bool LineIndex::TakePartsRead(const PartsRead& found, std::string_view tail) {
  for (const PartsRead::Line& line : found.lines)
    Take(line.offset, line.text, /*cached=*/true, /*may_wait=*/false);
  if (overflowed_) return false;
  const std::int64_t tail_at = found.last_return + 1;
  if (found.last_return >= 0) lines_.ResumeBehindReturn(tail_at);
  return Feed(tail, tail_at);
}

// What one reading thread files: its lines go straight into blocks of the
// table's segments, so that the table holds them once, in memory it keeps,
// and no copy of them has to be given back to the system while the other
// threads run (4M records: the layout took 24 ms so, against 9 ms); what a
// segment has no room for waits in the part's own runs. The offsets beyond
// 8 GiB a part meets are numbered k, k + parts, k + 2 parts and so on, for
// part k of `parts`. A line met again among the lines filed lately, with
// its bytes still in the chunk, is filed once.
struct LineIndex::PartFiling {
  struct Block {
    Entry* next = nullptr;  // where the next line goes
    Entry* end = nullptr;
  };
  unsigned k = 0, parts = 1;
  std::size_t block = 0;  // entries a block holds
  Block blocks[SegmentTable::kSegments];
  std::vector<Entry> spilled[SegmentTable::kSegments];
  std::vector<std::int64_t> far;
  // The entries filed lately, two to a set: few enough to stay near the
  // processor (16384 of them cost the read of 1M records 1 ms in 7).
  static constexpr std::size_t kSeenSlots = 1u << 12;
  std::unique_ptr<Entry[], FreeEntries> seen;
  std::int64_t last_chunk = -1;  // where its last chunk starts
  bool overflowed = false;

  std::int64_t OffsetOf(Entry e) const {
    return (e & entry::kFar) ? far[entry::WhereOf(e) / parts] : static_cast<std::int64_t>(entry::WhereOf(e));
  }
  // Files a line of the chunk, whose text lies in the chunk's bytes, which
  // hold the file from piece_offset on. Only a chunk that may hold lines
  // past 8 GiB numbers their offsets: doing so everywhere cost the filing
  // of every line 6%.
  template <bool kMayBeFar>
  void File(SegmentTable& table, std::string_view text, std::int64_t offset, const char* bytes,
            std::int64_t piece_offset) {
    const std::uint64_t hash = LineHash(text);
    const std::uint64_t part = HashPart(hash);
    Entry* set = &seen[((hash >> 12) & (kSeenSlots / 2 - 1)) * 2];
    for (int way = 0; way < 2; ++way) {
      const Entry e = set[way];
      if (e == 0 || HashOf(e) != part || LengthOf(e) != text.size()) continue;
      const std::int64_t at = kMayBeFar ? OffsetOf(e) : static_cast<std::int64_t>(entry::WhereOf(e));
      if (at >= piece_offset && common::SameBytes(bytes + (at - piece_offset), text.data(), text.size()))
        return;
    }
    std::uint64_t where = static_cast<std::uint64_t>(offset);
    if (kMayBeFar && where > entry::kOffsetMask) {
      where = far.size() * parts + k;
      if (where > entry::kOffsetMask) {
        overflowed = true;
        return;
      }
      where |= entry::kFar;
      far.push_back(offset);
    }
    const Entry e = entry::Make(part, text.size(), where);
    set[1] = set[0];
    set[0] = e;
    const std::size_t s = hash >> 56;
    Block& b = blocks[s];
    if (b.next == b.end) {
      b.next = spilled[s].empty() ? table.Claim(s, block) : nullptr;
      if (b.next == nullptr) {
        spilled[s].push_back(e);
        b = {};
        return;
      }
      b.end = b.next + block;
    }
    *b.next++ = e;
  }
};

std::vector<LineIndex::PartFiling> LineIndex::PrepareParts(std::int64_t size, unsigned parts) {
  std::vector<PartFiling> each(parts);
  // Collection records run to some 50 bytes: room for more lines than that,
  // and for their layout, taken from memory only as it is written.
  const std::size_t lines = static_cast<std::size_t>(size / 40) * 3 / 2;
  table_.Reserve(lines);
  for (unsigned k = 0; k < parts; ++k) {
    each[k].k = k;
    each[k].parts = parts;
    // Blocks big enough that the threads seldom claim one at the same time,
    // small enough that the last of each leaves little room unused.
    each[k].block = std::clamp<std::size_t>(lines / SegmentTable::kSegments / parts / 8, 16, 512);
    each[k].seen.reset(static_cast<Entry*>(std::calloc(PartFiling::kSeenSlots, sizeof(Entry))));
    if (each[k].seen == nullptr) throw std::bad_alloc();
  }
  return each;
}

// The table is laid out from the blocks the parts filed in its segments,
// the room they claimed but for the ends of their last blocks, and the
// runs they kept. Their far offsets join the index's, each at the number
// its entries give it.
void LineIndex::TakeFiled(std::span<PartFiling> read, std::int64_t stop) {
  for (PartFiling& part : read) {
    if (part.overflowed) overflowed_ = true;
    for (std::size_t local = 0; local < part.far.size(); ++local) {
      const std::size_t number = local * read.size() + part.k;
      if (far_.size() <= number) far_.resize(number + 1);
      far_[number] = part.far[local];
    }
  }
  // Each segment's runs: its room claimed up to the first part's last block
  // not filled to its end, from that block's end to the next such, and so
  // on; then the parts' own.
  std::vector<std::span<Entry>> runs;
  std::vector<std::size_t> firsts(SegmentTable::kSegments + 1);
  std::vector<PartFiling::Block> open;
  for (std::size_t s = 0; s < SegmentTable::kSegments; ++s) {
    firsts[s] = runs.size();
    open.clear();
    for (PartFiling& part : read) {
      if (part.blocks[s].end != nullptr) open.push_back(part.blocks[s]);
    }
    std::sort(open.begin(), open.end(),
              [](const PartFiling::Block& a, const PartFiling::Block& b) { return a.end < b.end; });
    const std::span<Entry> claimed = table_.Claimed(s);
    Entry* from = claimed.data();
    for (const PartFiling::Block& b : open) {
      runs.emplace_back(from, b.next);
      from = b.end;
    }
    runs.emplace_back(from, claimed.data() + claimed.size());
    for (PartFiling& part : read) runs.emplace_back(part.spilled[s]);
  }
  firsts.back() = runs.size();
  // Forgets the lines at or past the stop, read ahead of a mark.
  if (std::any_of(read.begin(), read.end(), [&](const PartFiling& part) { return part.last_chunk >= stop; })) {
    for (std::span<Entry>& run : runs)
      run = run.first(static_cast<std::size_t>(
          std::remove_if(run.begin(), run.end(), [&](Entry e) { return OffsetOf(e) >= stop; }) - run.begin()));
  }
  std::vector<std::span<const Entry>> taken(runs.begin(), runs.end());
  table_.LayOutFrom(
      [&](std::size_t s) {
        return SegmentTable::Runs(taken.data() + firsts[s], firsts[s + 1] - firsts[s]);
      },
      [](std::size_t) {});
}

PartsRead LineIndex::IndexInParts(std::int64_t size, unsigned parts, std::size_t piece_bytes) {
  parts = std::max(parts, 1u);
  std::vector<PartFiling> each = PrepareParts(size, parts);
  // Each thread files the lines of the chunks it reads.
  PartsRead found = ReadInChunks(
      fd_, size, std::max<std::size_t>(piece_bytes, 1), kLongestLine + 2, parts,
      [&](unsigned k, const char* bytes, std::size_t front, std::size_t count, std::int64_t at) {
        PartFiling& part = each[k];
        part.last_chunk = at;
        const std::int64_t piece = at - static_cast<std::int64_t>(front);
        auto file = [&](auto far) {
          return TakeChunkLines(bytes, front, count, at, kLongestLine, [&](std::string_view text, std::int64_t offset) {
            part.File<decltype(far)::value>(table_, text, offset, bytes, piece);
          });
        };
        return at + static_cast<std::int64_t>(count) > static_cast<std::int64_t>(entry::kOffsetMask) + 1
                   ? file(std::true_type{})
                   : file(std::false_type{});
      });
  if (found.error != 0) return found;
  TakeFiled(each, found.stop);
  return found;
}

bool LineIndex::AddAppended(std::string_view text, std::uint64_t hash,
                            std::int64_t offset) {
  lines_.PassLine(offset + static_cast<std::int64_t>(text.size()) + 2);
  // What Take does with a line of a piece fed whole.
  if (text.size() <= kLongestLine &&
      (!probe_.active() || (probe_.MayKeep(text) && probe_.Keeps(hash)))) {
    AddLine(offset, text, /*cached=*/true, hash);
  }
  return !overflowed_;
}

void LineIndex::Stage(std::int64_t offset, std::string_view text, bool cached) {
  std::uint64_t hash = LineHash(text);
  if (!table_.laid_out()) {
    // Appending goes to memory in order: nothing to fetch ahead.
    AddLine(offset, text, cached, hash);
    return;
  }
  __builtin_prefetch(table_.Home(hash));
  staged_.lines[staged_.count++] = {offset, text, hash, cached};
  if (staged_.count == kStagedLines) AddStaged();
}

void LineIndex::AddStaged() {
  for (std::size_t k = 0; k < staged_.count; ++k) {
    const Staged& q = staged_.lines[k];
    AddLine(q.offset, q.text, q.cached, q.hash);
  }
  staged_.count = 0;
}

}  // namespace scanner
