// line_index.cc: the collection's lines as hash bits and offsets.
#include "scanner/line_index.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <source_location>
#include <utility>

#include "common/byte_mask.h"
#include "common/failure.h"

namespace scanner {
namespace {

// An entry, 0 when the slot is empty:
//   bits 63-41  hash bits (23), which also place the entry in its segment
//   bits 40-34  length + 1 (1 to 81)
//   bit  33     the bytes are in the cache
//   bits 32-0   offset of the bytes in the file, or in the cache
constexpr int kHashShift = 41;
constexpr int kLengthShift = 34;
constexpr std::uint64_t kInCache = std::uint64_t{1} << 33;
constexpr std::uint64_t kOffsetMask = kInCache - 1;
constexpr std::uint64_t kHashBits = 23;

std::uint64_t HashPart(std::uint64_t hash) {
  return (hash >> 33) & ((1u << kHashBits) - 1);
}
std::uint64_t EntryHash(std::uint64_t entry) { return entry >> kHashShift; }
std::size_t EntryLength(std::uint64_t entry) {
  return ((entry >> kLengthShift) & 0x7F) - 1;
}
std::int64_t EntryOffset(std::uint64_t entry) {
  return static_cast<std::int64_t>(entry & kOffsetMask);
}
std::uint64_t MakeEntry(std::uint64_t hash_part, std::size_t length,
                        std::uint64_t where) {
  return hash_part << kHashShift |
         static_cast<std::uint64_t>(length + 1) << kLengthShift | where;
}
// Where a hash part falls among n slots: its share of them, so that a
// segment can change its size by any amount.
std::size_t SlotOf(std::uint64_t hash_part, std::size_t n) {
  return static_cast<std::size_t>((hash_part * n) >> kHashBits);
}

std::uint64_t Mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

// Reads exactly n bytes at the offset; false on any shortfall.
bool ReadAt(int fd, char* out, std::size_t n, std::int64_t offset) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, out + got, n - got, offset + static_cast<std::int64_t>(got));
    if (r < 0 && errno == EINTR) continue;
    // A line that cannot be read back cannot be taken for absent: that
    // would store it twice.
    if (r < 0) common::Fail(common::FailureNumberFor(errno), std::source_location::current());
    if (r == 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

constexpr std::size_t kFirstSlots = 16;

}  // namespace

// One part of the table: the lines whose hash begins with its number.
//
// While the file is read the entries are only appended, so that reading a
// collection of millions of lines writes memory in order instead of at
// random (random inserts cost 100 ns a line, most of it waiting for
// memory). Placing them then sorts each segment by hash within the cache
// and lays the entries out for linear probing: each at its home slot, or
// right behind the entries before it. The slots behind the home range
// take what runs past it, and the last slot stays empty, so a probe never
// wraps.
struct LineIndex::Segment {
  // Big slot arrays come straight from the system, so that growing moves
  // pages instead of copying them, pages never written take no memory, and
  // what is given back leaves no holes in the heap; small ones come from
  // the heap, so that a small index costs no system calls.
  static constexpr std::size_t kMapFrom = 64 * 1024;
  struct Slots {
    Entry* p = nullptr;
    std::size_t bytes = 0;
    ~Slots() { Release(); }
    void Release() {
      if (p == nullptr) return;
      if (bytes >= kMapFrom) {
        ::munmap(p, bytes);
      } else {
        std::free(p);
      }
      p = nullptr;
      bytes = 0;
    }
    Entry& operator[](std::size_t i) const { return p[i]; }
    Entry* get() const { return p; }
  };
  Slots slots;
  std::uint32_t capacity = 0;
  std::uint32_t homes = 0;  // 0 while the entries are only appended
  std::uint32_t used = 0;

  void Resize(std::size_t n) {
    std::size_t bytes = n * sizeof(Entry);
    void* p;
    if (bytes < kMapFrom) {
      if (slots.bytes >= kMapFrom) {
        // Shrinking out of a mapping: copy what is kept to the heap.
        p = std::malloc(bytes);
        if (p != nullptr) std::memcpy(p, slots.p, std::min(bytes, slots.bytes));
        slots.Release();
      } else {
        p = std::realloc(slots.p, bytes);
      }
      if (p == nullptr) throw std::bad_alloc();
    } else {
      bytes = (bytes + 4095) / 4096 * 4096;
      if (slots.p == nullptr || slots.bytes < kMapFrom) {
        p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        if (slots.p != nullptr) std::memcpy(p, slots.p, slots.bytes);
        slots.Release();
      } else {
        p = ::mremap(slots.p, slots.bytes, bytes, MREMAP_MAYMOVE);
        if (p == MAP_FAILED) throw std::bad_alloc();
      }
    }
    slots.p = static_cast<Entry*>(p);
    slots.bytes = bytes;
    capacity = static_cast<std::uint32_t>(bytes / sizeof(Entry));
  }

  void Append(Entry entry) {
    if (used == capacity) Resize(capacity + capacity / 2 + 16);
    slots[used++] = entry;
  }

  // Lays out the `used` entries held at the front for `n` home slots;
  // `scratch` is room to sort in.
  void Place(std::size_t n, std::vector<Entry>& scratch) {
    std::size_t m = used;
    if (scratch.size() < m) scratch.resize(m);
    if (m < 512) {
      std::sort(slots.get(), slots.get() + m);  // too few for counting to pay
    } else {
      // Two passes of radix sort on the hash bits, 12 and 11 of them.
      Entry* from = slots.get();
      Entry* to = scratch.data();
      for (int shift : {kHashShift, kHashShift + 12}) {
        std::uint32_t counts[1u << 12] = {};
        for (std::size_t k = 0; k < m; ++k)
          ++counts[(from[k] >> shift) & 0xFFF];
        std::uint32_t sum = 0;
        for (std::uint32_t& c : counts) sum += std::exchange(c, sum);
        for (std::size_t k = 0; k < m; ++k)
          to[counts[(from[k] >> shift) & 0xFFF]++] = from[k];
        std::swap(from, to);
      }
    }
    // The sorted entries are back in the slots; copy them aside to lay out.
    if (m > 0) std::memcpy(scratch.data(), slots.get(), m * sizeof(Entry));
    std::size_t last = 0;
    for (std::size_t k = 0; k < m; ++k) {
      std::size_t home = SlotOf(EntryHash(scratch[k]), n);
      last = k == 0 || home > last ? home : last + 1;
    }
    // Room for what runs past the home slots, for some lines still to
    // come, and the empty slot at the end.
    std::size_t room = std::max(n, m == 0 ? 0 : last + 1) + n / 32 + 2;
    if (room > capacity || room + room / 4 < capacity) Resize(room);
    std::memset(slots.get(), 0, capacity * sizeof(Entry));
    homes = static_cast<std::uint32_t>(n);
    last = 0;
    for (std::size_t k = 0; k < m; ++k) {
      std::size_t home = SlotOf(EntryHash(scratch[k]), n);
      last = k == 0 || home > last ? home : last + 1;
      slots[last] = scratch[k];
    }
  }

  // Adds one entry once placed, laying the segment out anew, larger, when
  // its load would pass 85% or the entry would take the last slot.
  void Put(Entry entry, std::vector<Entry>& scratch) {
    if ((used + 1) * 20 > homes * 17) Relayout(homes + homes / 4 + 16, scratch);
    for (;;) {
      std::size_t i = SlotOf(EntryHash(entry), homes);
      while (slots[i] != 0) ++i;
      if (i + 1 < capacity) {
        slots[i] = entry;
        ++used;
        return;
      }
      Relayout(homes + homes / 8 + 16, scratch);
    }
  }

  void Relayout(std::size_t n, std::vector<Entry>& scratch) {
    std::size_t j = 0;
    for (std::size_t i = 0; i < capacity; ++i) {
      if (slots[i] != 0) slots[j++] = slots[i];
    }
    Place(n, scratch);
  }
};

void LineIndex::FreeEntries::operator()(Entry* p) const { std::free(p); }

LineIndex::Segment& LineIndex::SegmentOf(std::uint64_t hash) {
  return segments_[hash >> 56];
}

LineIndex::LineIndex(int fd, std::size_t max_cache_bytes)
    : fd_(fd),
      max_cache_bytes_(max_cache_bytes),
      segments_(new Segment[kSegments]),
      recent_(static_cast<Entry*>(std::calloc(kRecentSlots, sizeof(Entry)))) {
  if (recent_ == nullptr) throw std::bad_alloc();
  for (std::size_t s = 0; s < kSegments; ++s) segments_[s].Resize(kFirstSlots);
}

LineIndex::~LineIndex() {
  if (fd_ >= 0) ::close(fd_);
}

std::uint64_t LineIndex::Hash(std::string_view text) {
  // Two words at a time in two lanes, so that the multiplies overlap, and
  // one full mix at the end: reading 3M records takes 0.24 s of user time
  // instead of 0.27 s with one lane.
  std::uint64_t a = 0x9E3779B97F4A7C15ULL ^ text.size(),
                b = 0xC2B2AE3D27D4EB4FULL;
  std::size_t i = 0;
  for (; i + 16 < text.size(); i += 16) {
    std::uint64_t w0, w1;
    std::memcpy(&w0, text.data() + i, 8);
    std::memcpy(&w1, text.data() + i + 8, 8);
    a = (a ^ w0) * 0x9FB21C651E98DF25ULL;
    b = (b ^ w1) * 0xD6E8FEB86659FD93ULL;
    a ^= a >> 29;
    b ^= b >> 31;
  }
  // The last bytes in loads of fixed sizes, overlapping where they must.
  const char* p = text.data();
  std::size_t n = text.size();
  std::uint64_t w0 = 0, w1 = 0;
  if (n >= 16) {
    std::memcpy(&w0, p + n - 16, 8);
    std::memcpy(&w1, p + n - 8, 8);
  } else if (n >= 8) {
    std::memcpy(&w0, p, 8);
    std::memcpy(&w1, p + n - 8, 8);
  } else if (n >= 4) {
    std::uint32_t x, y;
    std::memcpy(&x, p, 4);
    std::memcpy(&y, p + n - 4, 4);
    w0 = x;
    w1 = y;
  } else if (n > 0) {
    w0 = static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[n / 2]) << 8 |
         static_cast<std::uint64_t>(static_cast<unsigned char>(p[n - 1])) << 16;
  }
  a = (a ^ w0) * 0x9FB21C651E98DF25ULL;
  b = (b ^ w1) * 0xD6E8FEB86659FD93ULL;
  return Mix(a ^ (b >> 1) ^ (b << 63));
}

std::size_t LineIndex::PrefixBit(std::string_view text) {
  std::uint64_t first = 0;
  if (text.size() >= 8) {
    std::memcpy(&first, text.data(), 8);
  } else {
    for (std::size_t k = 0; k < text.size(); ++k) {
      first |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[k]))
               << (8 * k);
    }
  }
  return static_cast<std::size_t>(
      ((first ^ text.size()) * 0x9E3779B97F4A7C15ULL) >> 52);
}

void LineIndex::KeepOnly(std::span<const std::string_view> texts) {
  keeping_ = true;
  for (std::string_view text : texts) {
    if (text.size() > kLongestLine) continue;
    kept_.push_back(Hash(text));
    std::size_t bit = PrefixBit(text);
    prefix_bits_[bit / 64] |= std::uint64_t{1} << (bit % 64);
  }
  std::sort(kept_.begin(), kept_.end());
}

bool LineIndex::Covers(std::string_view text) const {
  return !keeping_ || text.size() > kLongestLine ||
         std::binary_search(kept_.begin(), kept_.end(), Hash(text));
}

void LineIndex::Take(std::int64_t offset, std::string_view text, bool cached,
                     bool may_wait) {
  if (!keeping_) {
    if (may_wait) {
      Queue(offset, text, cached);
    } else {
      AddLine(offset, text, cached, Hash(text));
    }
    return;
  }
  std::size_t bit = PrefixBit(text);
  if ((prefix_bits_[bit / 64] >> (bit % 64) & 1) == 0) return;
  std::uint64_t hash = Hash(text);
  if (!std::binary_search(kept_.begin(), kept_.end(), hash)) return;
  // Its bytes are at hand: kept, no read of the file confirms it later.
  AddLine(offset, text, /*cached=*/true, hash);
}

void LineIndex::Reserve(std::size_t lines) {
  std::size_t per_segment = lines / kSegments + kFirstSlots;
  for (std::size_t s = 0; s < kSegments; ++s) {
    Segment& segment = segments_[s];
    if (segment.used == 0 && segment.capacity < per_segment)
      segment.Resize(per_segment);
  }
}

void LineIndex::Place() {
  if (placed_) return;
  placed_ = true;
  for (std::size_t s = 0; s < kSegments; ++s) {
    Segment& segment = segments_[s];
    // A load of three quarters, so that lines this run appends fit in
    // before the segment has to be laid out anew.
    segment.Place(
        std::max<std::size_t>(kFirstSlots, segment.used + segment.used / 3 + 1),
        scratch_);
  }
  std::vector<Entry>().swap(scratch_);
}

std::size_t LineIndex::MemoryBytes() const {
  std::size_t bytes =
      kRecentSlots * sizeof(Entry) + cache_blocks_.size() * kCacheBlock;
  for (std::size_t s = 0; s < kSegments; ++s)
    bytes += segments_[s].capacity * sizeof(Entry);
  return bytes;
}

LineIndex::Entry LineIndex::Cached(std::string_view text, Entry hash_part) {
  if (cache_blocks_.empty() || cache_used_ + text.size() > kCacheBlock) {
    if ((cache_blocks_.size() + 1) * kCacheBlock > max_cache_bytes_) return 0;
    cache_blocks_.emplace_back(new char[kCacheBlock]);
    cache_used_ = 0;
  }
  std::uint64_t where = (cache_blocks_.size() - 1) * kCacheBlock + cache_used_;
  if (!text.empty()) {
    std::memcpy(cache_blocks_.back().get() + cache_used_, text.data(), text.size());
  }
  cache_used_ += text.size();
  return MakeEntry(hash_part, text.size(), kInCache | where);
}

bool LineIndex::Holds(Entry& entry, std::string_view text) {
  if (EntryLength(entry) != text.size()) return false;
  if (entry & kInCache) {
    std::uint64_t where = entry & kOffsetMask;
    const char* bytes =
        cache_blocks_[where / kCacheBlock].get() + where % kCacheBlock;
    return common::SameBytes(bytes, text.data(), text.size());
  }
  char bytes[kLongestLine];
  if (!ReadAt(fd_, bytes, text.size(), EntryOffset(entry))) return false;
  if (std::memcmp(bytes, text.data(), text.size()) != 0) return false;
  if (Entry cached = Cached(text, EntryHash(entry))) entry = cached;
  return true;
}

bool LineIndex::Contains(std::string_view text) {
  if (text.size() > kLongestLine) return false;
  // The last line, even without its line end, is read back too.
  if (line_length_ > 0 && line_length_ == text.size() &&
      common::SameBytes(line_, text.data(), text.size())) {
    return true;
  }
  std::uint64_t hash = Hash(text);
  std::uint64_t part = HashPart(hash);
  // The same few thousand tag lines come back again and again: a small
  // table of lines found lately answers most lookups from the cache.
  Entry& recent = recent_[(hash >> 8) & (kRecentSlots - 1)];
  if (recent != 0 && EntryHash(recent) == part && Holds(recent, text))
    return true;
  Place();
  Segment& segment = SegmentOf(hash);
  for (std::size_t i = SlotOf(part, segment.homes);; ++i) {
    Entry& entry = segment.slots[i];
    if (entry == 0) return false;
    if (EntryHash(entry) == part && Holds(entry, text)) {
      if (entry & kInCache) recent = entry;
      return true;
    }
  }
}

void LineIndex::AddLine(std::int64_t offset, std::string_view text, bool cached,
                        std::uint64_t hash) {
  if (text.size() > kLongestLine) return;
  if (static_cast<std::uint64_t>(offset) > kOffsetMask) {
    overflowed_ = true;
    return;
  }
  std::uint64_t part = HashPart(hash);
  Entry entry = cached ? Cached(text, part) : 0;
  if (entry == 0)
    entry = MakeEntry(part, text.size(), static_cast<std::uint64_t>(offset));
  // A line the file holds twice is kept twice: finding the first is enough,
  // and checking for it would cost a read of the file.
  Segment& segment = SegmentOf(hash);
  if (placed_) {
    segment.Put(entry, scratch_);
  } else {
    segment.Append(entry);
  }
}

bool LineIndex::Feed(std::string_view bytes, std::int64_t offset, bool cached) {
  std::size_t i = 0;
  std::size_t n = bytes.size();
  if (after_cr_ && n > 0) {
    after_cr_ = false;
    if (bytes[0] == '\n') {
      i = 1;
      line_start_ = offset + 1;
    }
  }
  // The CRs of the piece, found 64 bytes at a time; most lines are short,
  // so asking the next block's bits beats a memchr call per line (a
  // probing pass over a million records: 25 to 20 ms).
  common::ByteFinder returns(bytes.data(), n, '\r');
  while (i < n && !overflowed_) {
    std::size_t end = returns.Next(i);
    const char* cr = end < n ? bytes.data() + end : nullptr;
    if (cr != nullptr && line_length_ == 0) {
      // A whole line in this piece: added from where it lies, in a group
      // whose table slots are fetched ahead.
      if (end - i <= kLongestLine)
        Take(line_start_, {bytes.data() + i, end - i}, cached,
             /*may_wait=*/true);
    } else {
      if (line_length_ < kLongestLine + 1) {
        std::size_t keep = std::min(end - i, kLongestLine - std::min(line_length_, kLongestLine));
        std::memcpy(line_ + line_length_, bytes.data() + i, keep);
      }
      line_length_ += end - i;
      if (cr == nullptr) break;
      if (line_length_ <= kLongestLine)
        Take(line_start_, {line_, line_length_}, cached, /*may_wait=*/false);
    }
    line_length_ = 0;
    i = end + 1;
    if (i < n) {
      if (bytes[i] == '\n') ++i;
    } else {
      after_cr_ = true;
    }
    line_start_ = offset + static_cast<std::int64_t>(i);
  }
  AddQueued();
  return !overflowed_;
}

void LineIndex::Queue(std::int64_t offset, std::string_view text, bool cached) {
  std::uint64_t hash = Hash(text);
  if (!placed_) {
    // Appending goes to memory in order: nothing to fetch ahead.
    AddLine(offset, text, cached, hash);
    return;
  }
  {
    Segment& segment = SegmentOf(hash);
    __builtin_prefetch(&segment.slots[SlotOf(HashPart(hash), segment.homes)]);
  }
  queued_[queued_count_++] = {offset, text, hash, cached};
  if (queued_count_ == kQueueLength) AddQueued();
}

void LineIndex::AddQueued() {
  for (std::size_t k = 0; k < queued_count_; ++k) {
    const Queued& q = queued_[k];
    AddLine(q.offset, q.text, q.cached, q.hash);
  }
  queued_count_ = 0;
}

}  // namespace scanner
