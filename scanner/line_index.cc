// line_index.cc: the collection's lines as hashes and offsets.
#include "scanner/line_index.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <source_location>

#include "common/failure.h"

namespace scanner {

// One line: a hash and where its bytes are, in the file or in the cache.
// Packed to keep a table for a million lines within a few tens of MiB.
struct __attribute__((packed)) LineIndex::Entry {
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
  static constexpr std::uint64_t kInCache = 1u << 7;

  std::uint32_t hash;
  // offset << 8 | in-cache flag << 7 | length (0 to 80)
  std::uint64_t where;

  bool empty() const { return where == kEmpty; }
  std::size_t length() const { return where & 0x7F; }
  bool in_cache() const { return (where & kInCache) != 0; }
  std::int64_t offset() const { return static_cast<std::int64_t>(where >> 8); }
};

namespace {

constexpr std::size_t kFirstSlots = 1u << 12;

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
    if (r < 0)
      common::Fail(common::FailureNumberFor(errno),
                   std::source_location::current());
    if (r == 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

}  // namespace

LineIndex::LineIndex(int fd, std::size_t max_table_bytes, std::size_t max_cache_bytes)
    : fd_(fd), max_table_bytes_(max_table_bytes), max_cache_bytes_(max_cache_bytes) {
  table_.assign(kFirstSlots, Entry{0, Entry::kEmpty});
  recent_.assign(kRecentSlots, Entry{0, Entry::kEmpty});
  // Its whole room at once, so that growing never doubles it past the cap;
  // pages never written take no memory.
  cache_.reserve(max_cache_bytes_);
}

LineIndex::~LineIndex() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t LineIndex::Slot(std::uint32_t tag) { return Mix(tag); }

std::uint32_t LineIndex::Tag(std::string_view text) {
  return static_cast<std::uint32_t>(Hash(text) >> 32);
}

std::uint64_t LineIndex::Hash(std::string_view text) {
  // One multiply per word, and one full mix at the end.
  std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ text.size();
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    h = (h ^ word) * 0x9FB21C651E98DF25ULL;
    h ^= h >> 29;
  }
  std::uint64_t last = 0;
  std::memcpy(&last, text.data() + i, text.size() - i);
  return Mix(h ^ last ^ (std::uint64_t{0xA5} << 56));
}

void LineIndex::Reserve(std::size_t lines) {
  std::size_t slots = table_.size();
  while (lines * 4 > slots * 3 && (slots * 2) * sizeof(Entry) <= max_table_bytes_) slots *= 2;
  if (slots == table_.size() || used_ != 0) return;
  table_.assign(slots, Entry{0, Entry::kEmpty});
}

bool LineIndex::Holds(Entry& entry, std::string_view text) {
  if (entry.length() != text.size()) return false;
  if (entry.in_cache()) {
    return std::memcmp(cache_.data() + entry.offset(), text.data(), text.size()) == 0;
  }
  char bytes[kLongestLine];
  if (!ReadAt(fd_, bytes, text.size(), entry.offset())) return false;
  if (std::memcmp(bytes, text.data(), text.size()) != 0) return false;
  if (cache_.size() + text.size() <= max_cache_bytes_) {
    entry.where = static_cast<std::uint64_t>(cache_.size()) << 8 | Entry::kInCache | text.size();
    cache_.append(text);
  }
  return true;
}

bool LineIndex::Contains(std::string_view text) {
  if (text.size() > kLongestLine) return false;
  // The last line, even without its line end, is read back too.
  if (line_length_ > 0 && line_length_ == text.size() &&
      std::memcmp(line_, text.data(), text.size()) == 0) {
    return true;
  }
  std::uint32_t tag = Tag(text);
  // The same few thousand tag lines come back again and again: a small
  // table of lines found lately answers most lookups from the cache.
  Entry& recent = recent_[tag & (kRecentSlots - 1)];
  if (!recent.empty() && recent.hash == tag && recent.length() == text.size() &&
      std::memcmp(cache_.data() + recent.offset(), text.data(), text.size()) == 0) {
    return true;
  }
  std::size_t mask = table_.size() - 1;
  for (std::size_t i = Slot(tag) & mask;; i = (i + 1) & mask) {
    Entry& entry = table_[i];
    if (entry.empty()) return false;
    if (entry.hash == tag && Holds(entry, text)) {
      if (entry.in_cache()) recent = entry;
      return true;
    }
  }
}

bool LineIndex::Grow() {
  std::size_t slots = table_.size() * 2;
  if (slots * sizeof(Entry) > max_table_bytes_) return false;
  std::vector<Entry> old(slots, Entry{0, Entry::kEmpty});
  old.swap(table_);
  std::size_t mask = slots - 1;
  for (const Entry& entry : old) {
    if (entry.empty()) continue;
    std::size_t i = Slot(entry.hash) & mask;
    while (!table_[i].empty()) i = (i + 1) & mask;
    table_[i] = entry;
  }
  return true;
}

void LineIndex::AddLine(std::int64_t offset, std::string_view text, bool cached) {
  AddLine(offset, text, cached, Tag(text));
}

void LineIndex::AddLine(std::int64_t offset, std::string_view text, bool cached,
                        std::uint32_t tag) {
  if (text.size() > kLongestLine || overflowed_) return;
  std::size_t mask = table_.size() - 1;
  std::size_t i = Slot(tag) & mask;
  for (;; i = (i + 1) & mask) {
    Entry& entry = table_[i];
    if (entry.empty()) break;
    if (entry.hash == tag && Holds(entry, text)) return;  // a repeat adds nothing
  }
  if ((used_ + 1) * 4 > table_.size() * 3) {
    if (!Grow()) {
      overflowed_ = true;
      return;
    }
    mask = table_.size() - 1;
    i = Slot(tag) & mask;
    while (!table_[i].empty()) i = (i + 1) & mask;
  }
  Entry entry{tag, static_cast<std::uint64_t>(offset) << 8 | text.size()};
  if (cached && cache_.size() + text.size() <= max_cache_bytes_) {
    entry.where = static_cast<std::uint64_t>(cache_.size()) << 8 | Entry::kInCache | text.size();
    cache_.append(text);
  }
  table_[i] = entry;
  ++used_;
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
  while (i < n && !overflowed_) {
    const char* cr = static_cast<const char*>(std::memchr(bytes.data() + i, '\r', n - i));
    std::size_t end = cr ? static_cast<std::size_t>(cr - bytes.data()) : n;
    if (cr != nullptr && line_length_ == 0) {
      // A whole line in this piece: added from where it lies, in a group
      // whose table slots are fetched ahead.
      if (end - i <= kLongestLine) Queue(line_start_, {bytes.data() + i, end - i}, cached);
    } else {
      if (line_length_ < kLongestLine + 1) {
        std::size_t keep = std::min(end - i, kLongestLine - std::min(line_length_, kLongestLine));
        std::memcpy(line_ + line_length_, bytes.data() + i, keep);
      }
      line_length_ += end - i;
      if (cr == nullptr) break;
      if (line_length_ <= kLongestLine) AddLine(line_start_, {line_, line_length_}, cached);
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
  std::uint32_t tag = Tag(text);
  __builtin_prefetch(&table_[Slot(tag) & (table_.size() - 1)]);
  queued_[queued_count_++] = {offset, text, tag, cached};
  if (queued_count_ == kQueueLength) AddQueued();
}

void LineIndex::AddQueued() {
  for (std::size_t k = 0; k < queued_count_; ++k) {
    const Queued& q = queued_[k];
    AddLine(q.offset, q.text, q.cached, q.tag);
  }
  queued_count_ = 0;
}

}  // namespace scanner
