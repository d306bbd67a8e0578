// line_index.cc: the collection's lines as hash bits and offsets.
#include "scanner/line_index.h"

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

using entry::HashOf;
using entry::HashPart;
using entry::LengthOf;

std::int64_t OffsetOf(IndexEntry e) {
  return static_cast<std::int64_t>(entry::WhereOf(e));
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

}  // namespace

void LineIndex::FreeEntries::operator()(void* p) const { std::free(p); }

LineIndex::LineIndex(int fd, std::size_t max_cache_bytes)
    : fd_(fd),
      max_cache_bytes_(max_cache_bytes),
      recent_(static_cast<Entry*>(std::calloc(kRecentSlots, sizeof(Entry)))),
      seen_(static_cast<Seen*>(std::calloc(kSeenSlots, sizeof(Seen)))) {
  if (recent_ == nullptr || seen_ == nullptr) throw std::bad_alloc();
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
  return Covers(text, Hash(text));
}

bool LineIndex::Covers(std::string_view text, std::uint64_t hash) const {
  return !keeping_ || text.size() > kLongestLine ||
         std::binary_search(kept_.begin(), kept_.end(), hash);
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

void LineIndex::Reserve(std::size_t lines) { table_.Reserve(lines); }

std::size_t LineIndex::MemoryBytes() const {
  std::size_t bytes =
      kRecentSlots * sizeof(Entry) + cache_blocks_.size() * kCacheBlock;
  return bytes + table_.Bytes() + kSeenSlots * sizeof(Seen);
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
  return entry::Make(hash_part, text.size(), entry::kInCache | where);
}

bool LineIndex::Holds(Entry& e, std::string_view text) {
  if (LengthOf(e) != text.size()) return false;
  if (e & entry::kInCache) {
    std::uint64_t where = entry::WhereOf(e);
    const char* bytes =
        cache_blocks_[where / kCacheBlock].get() + where % kCacheBlock;
    return common::SameBytes(bytes, text.data(), text.size());
  }
  std::int64_t offset = OffsetOf(e);
  if (offset >= piece_offset_ &&
      offset + static_cast<std::int64_t>(text.size()) <=
          piece_offset_ + static_cast<std::int64_t>(piece_.size())) {
    // Still in the piece being fed: no read of the file needed.
    return common::SameBytes(piece_.data() + (offset - piece_offset_),
                             text.data(), text.size());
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

LineIndex::Answer LineIndex::Find(std::string_view text) {
  if (text.size() > kLongestLine) return Answer::kAbsent;
  // The last line, even without its line end, is read back too.
  if (line_length_ > 0 && line_length_ == text.size() &&
      common::SameBytes(line_, text.data(), text.size())) {
    return Answer::kPresent;
  }
  std::uint64_t hash = Hash(text);
  if (!Covers(text, hash)) return Answer::kNotCovered;
  std::uint64_t part = HashPart(hash);
  // The same few thousand tag lines come back again and again: a small
  // table of lines found lately answers most lookups from the cache.
  Entry& recent = recent_[(hash >> 8) & (kRecentSlots - 1)];
  if (recent != 0 && HashOf(recent) == part && Holds(recent, text))
    return Answer::kPresent;
  table_.Place();
  for (Entry* e = table_.Home(hash);; ++e) {
    if (*e == 0) return Answer::kAbsent;
    if (HashOf(*e) == part && Holds(*e, text)) {
      if (*e & entry::kInCache) recent = *e;
      return Answer::kPresent;
    }
  }
}

void LineIndex::AddLine(std::int64_t offset, std::string_view text, bool cached,
                        std::uint64_t hash) {
  if (text.size() > kLongestLine) return;
  if (static_cast<std::uint64_t>(offset) > entry::kOffsetMask) {
    overflowed_ = true;
    return;
  }
  std::uint64_t part = HashPart(hash);
  Seen* set = nullptr;
  if (!table_.placed()) {
    // A line the file holds again is indexed once: finding the first is
    // enough, and a collection of few lines repeated (or of bare CRs)
    // takes memory by its distinct lines, not its records. The lines met
    // lately are checked, two to a set.
    set = &seen_[((hash >> 12) & (kSeenSlots / 2 - 1)) * 2];
    for (int way = 0; way < 2; ++way) {
      if (set[way].live && set[way].hash == hash &&
          Holds(table_.At(hash, set[way].number), text))
        return;
    }
  }
  Entry e = cached ? Cached(text, part) : 0;
  if (e == 0) e = entry::Make(part, text.size(), static_cast<std::uint64_t>(offset));
  std::uint32_t number = table_.Add(hash, e);
  if (set != nullptr) {
    set[1] = set[0];
    set[0] = {hash, number, 1};
  }
}

bool LineIndex::Feed(std::string_view bytes, std::int64_t offset, bool cached) {
  piece_ = bytes;
  piece_offset_ = offset;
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
  piece_ = {};
  return !overflowed_;
}

void LineIndex::Queue(std::int64_t offset, std::string_view text, bool cached) {
  std::uint64_t hash = Hash(text);
  if (!table_.placed()) {
    // Appending goes to memory in order: nothing to fetch ahead.
    AddLine(offset, text, cached, hash);
    return;
  }
  __builtin_prefetch(table_.Home(hash));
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
