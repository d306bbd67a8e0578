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
#include "common/mapped_pages.h"
#include "common/source_number.h"
#include "scanner/file_part.h"
#include "scanner/line_hash.h"

MOVRI_SOURCE_NUMBER(5);

namespace scanner {
namespace {

using entry::HashOf;
using entry::HashPart;
using entry::LengthOf;

// What a part files for a segment: where the segments' arrays will come
// straight from the system, so do these, so that each goes back to it as
// soon as its segment has taken it; where they will come from the heap, so
// do these, and the segments take their place there. Otherwise the memory
// of the parts and that of the segments would add up.
template <typename T>
struct FilingAllocator {
  using value_type = T;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  bool mapped = false;
  FilingAllocator() = default;
  explicit FilingAllocator(bool map) : mapped(map) {}
  template <typename U>
  FilingAllocator(const FilingAllocator<U>& other) : mapped(other.mapped) {}
  T* allocate(std::size_t n) {
    void* p = mapped ? common::MapPages(n * sizeof(T)) : std::malloc(n * sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t n) {
    if (mapped) {
      common::UnmapPages(p, n * sizeof(T));
    } else {
      std::free(p);
    }
  }
  template <typename U>
  bool operator==(const FilingAllocator<U>& other) const { return mapped == other.mapped; }
};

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
  // it up to the next empty slot, which is often in the next cache line.
  const Entry* home = table_.Home(hash);
  __builtin_prefetch(home);
  __builtin_prefetch(home + 8);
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

// What one reading thread files, by segment, and the offsets beyond 8 GiB
// it met, numbered within the thread; a line met again among the lines
// filed lately, with its bytes still in the chunk, is filed once.
struct LineIndex::PartFiling {
  using Filed = std::vector<Entry, FilingAllocator<Entry>>;
  Filed filed[SegmentTable::kSegments];
  std::vector<std::int64_t> far;
  std::unique_ptr<Seen[], FreeEntries> seen;
  std::int64_t last_chunk = -1;  // where its last chunk starts

  // Gives back the memory of what was filed for a segment, once the layout
  // has read it. Pages from the system are given back and their range
  // kept, to be unmapped with the part: several threads unmapping at once
  // while others take fresh pages waited on each other in the kernel (4M
  // records: 36 ms for the layout, against 25).
  void GiveBack(std::size_t segment) {
    Filed& f = filed[segment];
    if (!f.get_allocator().mapped) {
      Filed(f.get_allocator()).swap(f);
    } else if (f.capacity() > 0) {
      ::madvise(f.data(), common::PageRounded(f.capacity() * sizeof(Entry)), MADV_DONTNEED);
    }
  }
  // Files a line of the chunk, whose text lies in the chunk's bytes, which
  // hold the file from piece_offset on. Only a chunk that may hold lines
  // past 8 GiB numbers their offsets: doing so everywhere cost the filing
  // of every line 6%.
  template <bool kMayBeFar>
  void File(std::string_view text, std::int64_t offset, const char* bytes, std::int64_t piece_offset) {
    const std::uint64_t hash = LineHash(text);
    Filed& in = filed[hash >> 56];
    const std::uint32_t high = static_cast<std::uint32_t>(hash >> 32);
    Seen* set = &seen[((hash >> 12) & (kSeenSlots / 2 - 1)) * 2];
    for (int way = 0; way < 2; ++way) {
      if (set[way].number == 0 || set[way].high != high) continue;
      const Entry e = in[set[way].number - 1];
      std::int64_t at = static_cast<std::int64_t>(entry::WhereOf(e));
      if (e & entry::kFar) at = far[entry::WhereOf(e)];
      if (LengthOf(e) == text.size() && at >= piece_offset &&
          common::SameBytes(bytes + (at - piece_offset), text.data(), text.size()))
        return;
    }
    std::uint64_t where = static_cast<std::uint64_t>(offset);
    if (kMayBeFar && where > entry::kOffsetMask) {
      where = entry::kFar | far.size();
      far.push_back(offset);
    }
    in.push_back(entry::Make(HashPart(hash), text.size(), where));
    set[1] = set[0];
    set[0] = {high, static_cast<std::uint32_t>(in.size())};
  }
  // Forgets the lines at or past `stop`, read ahead of a mark.
  void DropFrom(std::int64_t stop) {
    if (last_chunk < stop) return;
    for (Filed& f : filed) {
      f.erase(std::remove_if(f.begin(), f.end(), [&](Entry e) {
                return ((e & entry::kFar) ? far[entry::WhereOf(e)]
                                          : static_cast<std::int64_t>(entry::WhereOf(e))) >= stop;
              }),
              f.end());
    }
  }
};

std::vector<LineIndex::PartFiling> LineIndex::PrepareParts(std::int64_t size, unsigned parts) const {
  std::vector<PartFiling> each(parts);
  // Collection records run to some 50 bytes: room for a few more lines
  // than that, taken from memory only as they come.
  const std::size_t expected =
      static_cast<std::size_t>(size / 40) / parts / SegmentTable::kSegments + 16;
  const bool map = expected * parts * sizeof(Entry) >= SegmentTable::kMapFrom;
  for (PartFiling& part : each) {
    part.seen.reset(static_cast<Seen*>(std::calloc(kSeenSlots, sizeof(Seen))));
    if (part.seen == nullptr) throw std::bad_alloc();
    for (auto& filed : part.filed) {
      filed = PartFiling::Filed(FilingAllocator<Entry>(map));
      filed.reserve(expected);
    }
  }
  return each;
}

// The table is laid out from what the parts filed: the layout's threads
// read each segment's entries straight from the parts' arrays, in the
// sort's first pass, and give them back as soon as that pass is done,
// before the segment's slots are taken. Copying them into the segments
// first, on one thread, and laying those out then took 30 ms for 4M
// records and 94 ms for 16M, against 27 and 67 ms now. A part's far
// offsets join the index's, renumbered.
void LineIndex::TakeFiled(std::span<PartFiling> read) {
  std::vector<std::uint64_t> far_base(read.size());
  for (std::size_t k = 0; k < read.size(); ++k) {
    far_base[k] = far_.size();
    far_.insert(far_.end(), read[k].far.begin(), read[k].far.end());
    if (far_base[k] == 0) continue;
    for (PartFiling::Filed& filed : read[k].filed) {
      for (Entry& e : filed) {
        if (e & entry::kFar) e += far_base[k];
      }
    }
  }
  std::vector<std::span<const Entry>> runs(SegmentTable::kSegments * read.size());
  for (std::size_t s = 0; s < SegmentTable::kSegments; ++s) {
    for (std::size_t k = 0; k < read.size(); ++k)
      runs[s * read.size() + k] = std::span<const Entry>(read[k].filed[s]);
  }
  table_.LayOutFrom(
      [&](std::size_t s) {
        return SegmentTable::Runs(runs.data() + s * read.size(), read.size());
      },
      [&](std::size_t s) {
        for (PartFiling& part : read) part.GiveBack(s);
      });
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
            part.File<decltype(far)::value>(text, offset, bytes, piece);
          });
        };
        return at + static_cast<std::int64_t>(count) > static_cast<std::int64_t>(entry::kOffsetMask) + 1
                   ? file(std::true_type{})
                   : file(std::false_type{});
      });
  if (found.error != 0) return found;
  for (PartFiling& part : each) part.DropFrom(found.stop);
  TakeFiled(each);
  return found;
}

bool LineIndex::TakesAppended(std::string_view text) const {
  return lines_.AtLineStart() &&
         std::memchr(text.data(), common::kLineEnd, text.size()) == nullptr;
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
