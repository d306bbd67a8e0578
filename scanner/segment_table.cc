// segment_table.cc: the segments of the index's table, appended to, laid
// out, and grown.
#include "scanner/segment_table.h"


#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "common/quiet_thread.h"
#include "common/mapped_pages.h"
#include "common/part_threads.h"

namespace scanner {
namespace {

constexpr std::size_t kFirstSlots = 16;

// Below this many entries one thread lays the table out faster than
// several can be started.
constexpr std::size_t kLayOutInParallelFrom = 1u << 18;
constexpr unsigned kMostLayOutThreads = 4;

}  // namespace

SegmentTable::Segment::Slots::~Slots() { Release(); }

void SegmentTable::Segment::Slots::Release() {
  if (p == nullptr) return;
  if (bytes >= kMapFrom) {
    common::UnmapPages(p, bytes);
  } else {
    std::free(p);
  }
  p = nullptr;
  bytes = 0;
}

void SegmentTable::Segment::Resize(std::size_t n) {
  std::size_t bytes = n * sizeof(IndexEntry);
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
    bytes = common::PageRounded(bytes);
    if (slots.p == nullptr || slots.bytes < kMapFrom) {
      p = common::MapPages(bytes);
      if (slots.p != nullptr) std::memcpy(p, slots.p, slots.bytes);
      slots.Release();
    } else {
      p = common::RemapPages(slots.p, slots.bytes, bytes);
    }
  }
  slots.p = static_cast<IndexEntry*>(p);
  slots.bytes = bytes;
  capacity = static_cast<std::uint32_t>(bytes / sizeof(IndexEntry));
}


// Lays out the `used` entries held at the front and those of `runs` for
// `n` home slots; `scratch` is room to sort in. The runs are read once,
// by the sort's first pass, so that entries filed elsewhere need no copy
// into the segment before it is laid out; nothing is written to the slots,
// nor are they moved, before that, so runs may lie in them.
void SegmentTable::Segment::LayOut(std::size_t n, Runs runs,
                                   std::vector<IndexEntry>& scratch,
                                   const std::function<void()>& runs_read) {
  const std::span<const IndexEntry> own(slots.get(), used);
  std::size_t m = used;
  for (std::span<const IndexEntry> run : runs) m += run.size();
  if (scratch.size() < m) scratch.resize(m);
  auto each_run = [&](auto&& take) {
    take(own);
    for (std::span<const IndexEntry> run : runs) take(run);
  };
  // Room for the entries, and most often for their layout (the homes, a
  // sixteenth more), so that the sort's second pass can go to the slots.
  auto make_room = [&] {
    if (capacity < m) Resize(std::max(m, n + n / 16 + 64));
  };
  if (m < 512) {
    // Too few for counting to pay.
    std::size_t k = 0;
    each_run([&](std::span<const IndexEntry> run) {
      if (!run.empty()) std::memcpy(scratch.data() + k, run.data(), run.size() * sizeof(IndexEntry));
      k += run.size();
    });
    runs_read();
    std::sort(scratch.data(), scratch.data() + m);
  } else {
    // Two passes of radix sort on the hash bits, 12 and 10 of them: from
    // the runs to the scratch, and back to the slots.
    std::uint32_t counts[1u << 12] = {};
    each_run([&](std::span<const IndexEntry> run) {
      for (IndexEntry e : run) ++counts[(e >> entry::kHashShift) & 0xFFF];
    });
    std::uint32_t sum = 0;
    for (std::uint32_t& c : counts) sum += std::exchange(c, sum);
    each_run([&](std::span<const IndexEntry> run) {
      for (IndexEntry e : run) scratch[counts[(e >> entry::kHashShift) & 0xFFF]++] = e;
    });
    runs_read();
    make_room();
    constexpr int kHigh = entry::kHashShift + 12;
    std::memset(counts, 0, sizeof counts);
    for (std::size_t k = 0; k < m; ++k) ++counts[(scratch[k] >> kHigh) & 0x3FF];
    sum = 0;
    for (std::uint32_t& c : counts) sum += std::exchange(c, sum);
    for (std::size_t k = 0; k < m; ++k) slots[counts[(scratch[k] >> kHigh) & 0x3FF]++] = scratch[k];
    // The sorted entries are in the slots; copy them aside to lay out.
    std::memcpy(scratch.data(), slots.get(), m * sizeof(IndexEntry));
  }
  used = static_cast<std::uint32_t>(m);
  // Each entry at its home or right behind the one before: the slot behind
  // the last one placed, with no branch (a branch on which of the two it
  // is went wrong for one entry in four or so).
  std::size_t next = 0;
  for (std::size_t k = 0; k < m; ++k) next = std::max(entry::SlotOf(entry::HashOf(scratch[k]), n), next) + 1;
  // Room for what runs past the home slots, for some lines still to
  // come, and the empty slot at the end.
  std::size_t room = std::max(n, next) + n / 32 + 2;
  if (room > capacity) {
    Resize(room);
  } else if (room + room / 4 < capacity) {
    if (slots.bytes < kMapFrom) {
      Resize(room);
    } else {
      // Pages from the system past the room were never written, so they
      // take no memory: the slots end there with no call to the system,
      // which, while other threads run, has to stop them all.
      capacity = static_cast<std::uint32_t>(
          std::min(common::PageRounded(room * sizeof(IndexEntry)), slots.bytes) / sizeof(IndexEntry));
    }
  }
  std::memset(slots.get(), 0, capacity * sizeof(IndexEntry));
  homes = static_cast<std::uint32_t>(n);
  next = 0;
  for (std::size_t k = 0; k < m; ++k) {
    const std::size_t at = std::max(entry::SlotOf(entry::HashOf(scratch[k]), n), next);
    slots[at] = scratch[k];
    next = at + 1;
  }
}

// Adds one entry once laid out, in its place in hash order: behind the
// entries of its hash part or a smaller one, those of a greater one moved
// up a slot into the next empty one. The segment is spread over more
// slots first when its load would pass 85% or the entry would take the
// last slot. Half as many homes again, not a quarter: a run of new lines
// then spreads its segments some three times over in all, not five, for no
// more peak memory.
void SegmentTable::Segment::Put(IndexEntry entry, IndexEntry* stop,
                                Slots& spread_from) {
  if ((used + 1) * 20 > homes * 17) {
    Spread(homes + homes / 2 + 16, spread_from);
    stop = nullptr;
  }
  const std::uint64_t part = entry::HashOf(entry);
  for (;;) {
    std::size_t i;
    if (stop != nullptr) {
      i = static_cast<std::size_t>(stop - slots.get());
    } else {
      i = entry::SlotOf(part, homes);
      while (!Stops(slots[i], part)) ++i;
    }
    // The entry goes in and the ones behind it move up a slot in the same
    // pass that looks for the empty slot they move into: most runs are a
    // few slots, where a second pass and a call to move them cost more
    // than the moves.
    IndexEntry* at = &slots[i];
    IndexEntry carried = entry;
    for (;;) {
      const IndexEntry e = *at;
      *at = carried;
      if (e == 0) break;
      carried = e;
      ++at;
    }
    if (at + 1 < slots.get() + capacity) {
      ++used;
      return;
    }
    // The last slot, which stays empty, was taken: back as it was.
    for (IndexEntry* e = &slots[i]; e < at; ++e) *e = e[1];
    *at = 0;
    Spread(homes + homes / 8 + 16, spread_from);
    stop = nullptr;
  }
}

// The entries in slot order are in hash order, so that laying them out for
// n homes is one pass: each at its home or behind the one before, with no
// branch on whether a slot is empty (an empty one writes a 0 where the next
// entry goes). Slots on the heap are laid out into new ones. Mapped slots
// are laid out from a copy into themselves, grown by moving their pages:
// only the grown tail takes fresh pages, which the system has to fault in
// and zero, and the old layout and the new are not both held at once.
// Should the entries run past the room a layout gives, which a few more
// slots behind the homes almost always hold, the pass is made again with
// room for them.
void SegmentTable::Segment::Spread(std::size_t n, Slots& copy) {
  const std::size_t old = capacity;
  Slots held;  // the old slots, when the new ones are new
  const IndexEntry* from;
  // The slots that may hold anything but 0, to be cleared: the pages a
  // mapping grows by and new heap slots come zeroed, and are left untouched
  // where no entry goes.
  std::size_t dirty = old;
  if (slots.bytes < kMapFrom) {
    std::swap(held.p, slots.p);
    std::swap(held.bytes, slots.bytes);
    capacity = 0;
    dirty = 0;
    from = held.get();
  } else {
    const std::size_t bytes = old * sizeof(IndexEntry);
    if (copy.bytes < bytes) {
      // Mapped, so that it leaves no hole in the heap, and grown as the
      // slots are, so that it too takes fresh pages only for its tail.
      copy.p = static_cast<IndexEntry*>(copy.p == nullptr ? common::MapPages(bytes)
                                                          : common::RemapPages(copy.p, copy.bytes, bytes));
      copy.bytes = common::PageRounded(bytes);
    }
    std::memcpy(copy.get(), slots.get(), bytes);
    from = copy.get();
  }
  std::size_t room = n + n / 32 + 2 + 16;
  for (;;) {
    if (room > capacity) {
      try {
        if (slots.p == nullptr && room * sizeof(IndexEntry) < kMapFrom) {
          // New heap slots as the heap zeroes them, which leaves memory
          // it has just taken from the system untouched where no entry goes.
          slots.p = static_cast<IndexEntry*>(std::calloc(room, sizeof(IndexEntry)));
          if (slots.p == nullptr) throw std::bad_alloc();
          slots.bytes = room * sizeof(IndexEntry);
          capacity = static_cast<std::uint32_t>(room);
        } else {
          Resize(room);
          if (slots.bytes < kMapFrom) dirty = capacity;  // as the heap gave it
        }
      } catch (const std::bad_alloc&) {
        // No room to grow: the segment as it was.
        if (held.p != nullptr) {
          slots.Release();
          std::swap(held.p, slots.p);
          std::swap(held.bytes, slots.bytes);
          capacity = static_cast<std::uint32_t>(old);
        } else {
          std::memcpy(slots.get(), from, old * sizeof(IndexEntry));
          std::memset(slots.get() + old, 0, (capacity - old) * sizeof(IndexEntry));
        }
        throw;
      }
    }
    std::memset(slots.get(), 0, dirty * sizeof(IndexEntry));
    const std::size_t end = capacity - 1;  // stays empty
    std::size_t next = 0;  // the first slot behind the entries placed
    std::size_t i = 0;
    for (; i < old && next < end; ++i) {
      const IndexEntry e = from[i];
      const std::size_t at = std::max(entry::SlotOf(entry::HashOf(e), n), next);
      slots[at] = e;
      next = e != 0 ? at + 1 : next;
    }
    if (i < old) {
      // Out of room: room for every entry behind the last home, and the
      // few slots more a layout leaves, so that a segment whose lines all
      // crowd at its end grows by its lines, not at every one of them.
      room = std::max(n + used + n / 32 + 2, std::size_t{capacity} + 1);
      dirty = capacity;
      continue;
    }
    homes = static_cast<std::uint32_t>(n);
    return;
  }
}

SegmentTable::SegmentTable() : segments_(new Segment[kSegments]) {
  for (std::size_t s = 0; s < kSegments; ++s) segments_[s].Resize(kFirstSlots);
}

SegmentTable::~SegmentTable() {
  // Runs of stretches still as Reserve made them go back in one call each:
  // 256 calls, each stopping the scan's threads, cost some milliseconds.
  auto as_reserved = [&](std::size_t s) {
    const Segment::Slots& slots = segments_[s].slots;
    return reserved_ != nullptr && slots.p == reinterpret_cast<IndexEntry*>(reserved_ + s * stretch_) &&
           slots.bytes == stretch_;
  };
  for (std::size_t s = 0; s < kSegments;) {
    std::size_t end = s;
    for (; end < kSegments && as_reserved(end); ++end) segments_[end].slots.p = nullptr;
    if (end > s) common::UnmapPages(reserved_ + s * stretch_, (end - s) * stretch_);
    s = std::max(end, s + 1);
  }
}

void SegmentTable::Reserve(std::size_t entries) {
  std::size_t per_segment = entries / kSegments + kFirstSlots;
  const bool empty = std::all_of(segments_.get(), segments_.get() + kSegments,
                                 [](const Segment& segment) { return segment.used == 0; });
  const std::size_t stretch = common::PageRounded(per_segment * sizeof(IndexEntry));
  char* room = nullptr;
  if (empty && per_segment * sizeof(IndexEntry) >= kMapFrom) {
    // Room from the system: one mapping, each segment's room a stretch of
    // it, so that reserving costs one call, not one a segment (1M records:
    // 1.7 ms to 0.2 ms). Spacing the stretches 2 MiB apart, so that threads
    // filing at once met less often on the locks of the system's page
    // tables, cost the scan's lookups more (1M records: 2.5 ms) than it
    // saved. Pages never written take no memory.
    try {
      room = static_cast<char*>(common::MapPages(stretch * kSegments));
    } catch (const std::bad_alloc&) {
      // A system that will not give so much at once may give it segment
      // by segment.
    }
  }
  if (room != nullptr) {
    reserved_ = room;
    stretch_ = stretch;
    for (std::size_t s = 0; s < kSegments; ++s) {
      // Each stretch is its segment's own, given back on its own.
      Segment::Slots& slots = segments_[s].slots;
      slots.Release();
      slots.p = reinterpret_cast<IndexEntry*>(room + s * stretch);
      slots.bytes = stretch;
      segments_[s].capacity = static_cast<std::uint32_t>(
          std::min<std::size_t>(stretch / sizeof(IndexEntry), UINT32_MAX));
    }
    return;
  }
  for (std::size_t s = 0; s < kSegments; ++s) {
    Segment& segment = segments_[s];
    if (segment.used == 0 && segment.capacity < per_segment)
      segment.Resize(per_segment);
  }
}

IndexEntry* SegmentTable::Claim(std::size_t s, std::size_t n) {
  Segment& segment = segments_[s];
  // Threads claim room by the count alone, a block at a time, so that they
  // seldom meet; what each writes there is read once they are all done.
  std::atomic_ref<std::uint32_t> claimed(segment.claimed);
  std::uint32_t at = claimed.load(std::memory_order_relaxed);
  do {
    if (segment.capacity - at < n) return nullptr;
  } while (!claimed.compare_exchange_weak(at, static_cast<std::uint32_t>(at + n),
                                          std::memory_order_relaxed));
  return segment.slots.get() + at;
}

void SegmentTable::LayOutHeld() {
  LayOutFrom([](std::size_t) { return Runs(); }, [](std::size_t) {});
}

void SegmentTable::LayOutFrom(const std::function<Runs(std::size_t)>& from,
                              const std::function<void(std::size_t)>& done) {
  if (laid_out_) return;
  laid_out_ = true;
  std::size_t total = 0;
  for (std::size_t s = 0; s < kSegments; ++s) {
    total += segments_[s].used;
    for (std::span<const IndexEntry> run : from(s)) total += run.size();
  }
  // Segments [first, kSegments) taken one at a time by whoever is free.
  auto lay_out_from = [&](std::size_t first, std::size_t step,
                          std::vector<IndexEntry>& scratch) {
    for (std::size_t s = first; s < kSegments; s += step) {
      Segment& segment = segments_[s];
      const Runs runs = from(s);
      std::size_t entries = segment.used;
      for (std::span<const IndexEntry> run : runs) entries += run.size();
      // A load of three quarters, so that lines this run appends fit in
      // before the segment has to be laid out anew.
      segment.LayOut(std::max<std::size_t>(kFirstSlots, entries + entries / 3 + 1), runs,
                     scratch, [&done, s] { done(s); });
    }
  };
  const unsigned threads =
      total < kLayOutInParallelFrom ? 1 : common::ThreadsUpTo(kMostLayOutThreads);
  std::vector<std::vector<IndexEntry>> scratches(threads);
  common::RunPartThreads(threads, common::CallerPart::kFirst,
                 [&](unsigned t) { lay_out_from(t, threads, scratches[t]); });
}

std::size_t SegmentTable::Bytes() const {
  std::size_t bytes = spread_from_.bytes;
  for (std::size_t s = 0; s < kSegments; ++s)
    bytes += segments_[s].capacity * sizeof(IndexEntry);
  return bytes;
}

}  // namespace scanner
