// scan.cc: the scan loop.
#include "scanner/scan.h"

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "common/console.h"
#include "common/dos_line_rule.h"
#include "common/short_string.h"
#include "common/source_number.h"
#include "scanner/line_hash.h"
#include "scanner/plain_lines.h"

MOVRI_SOURCE_NUMBER(2);

namespace scanner {
namespace {

using common::EndsLine;
using common::JoinsLineEnd;
using common::LineEndLength;

// The skip looks at whole blocks past the bytes held.
static_assert(kSkipOverRead <= common::TextFile::kHeldPadding,
              "the text file's buffer must be padded for the skip's reads");
// A tag line's text is taken whole from its first 80 bytes, which the
// length's reads cover.
static_assert(common::LineText::capacity() <= kSkipOverRead,
              "a tag line's slot is filled from bytes the skip may read");
static_assert(common::LineText::capacity() == kTagTextBytes,
              "a tag line's slot holds its record");

// What the skip finds: a tag line's text (its first kTagTextBytes, its
// length, whether a mark cuts it, the LineHash of the text kept) or a
// mark, as SkipPlainLines and TagTextLength find them.
struct FoundStop {
  LineStop stop;
  std::size_t length = 0;
  bool cut = false;
  const char* text = nullptr;
  std::uint64_t hash = 0;
};
FoundStop Measured(const char* b, LineStop stop) {
  FoundStop found{stop, 0, false, b + stop.at};
  if (stop.kind == LineStop::kTagLine) {
    found.length = TagTextLength(b + stop.at, &found.cut);
    found.hash = LineHash({found.text, found.length});
  }
  return found;
}

// What the reading threads find in each chunk, for each slot apart: the
// stops from the first line start the chunk's own bytes show (behind a CR
// and its LF), every one in front of `complete`, each with a copy of its
// text, so that the main thread reads them in a stream and not from all
// over the chunk (a third of its time on the 1 GiB dense benchmark base),
// and its hash, which the merge then need not take. The texts lie one
// behind the other, each as long as it is, apart from the stops.
class ChunkStops final : public ReadAhead::Look {
 public:
  struct Stop {
    Stop() {}  // each field is set as it is listed: no zeros written first
    std::uint64_t hash;
    std::uint32_t at;
    std::uint32_t text;  // where its text starts in the texts
    std::uint8_t length;
    bool mark, cut;
  };
  struct Found {
    std::size_t floor = 0, complete = 0;
    std::vector<Stop> stops;
    // Room for kTagTextBytes from the start of each text, whatever its
    // length: the texts are copied and read in fixed sizes.
    std::unique_ptr<char[]> texts;
  };
  explicit ChunkStops(std::size_t slots) : found_(slots) {
    for (Found& f : found_) {
      f.stops.reserve(kMostStops);
      f.texts.reset(new char[kMostStops * kTagTextBytes]);
    }
  }
  void Take(std::size_t slot, const char* b, std::size_t count, std::int64_t at) override {
    Found& f = found_[slot];
    f.stops.clear();
    const void* cr = std::memchr(b, common::kLineEnd, count);
    const std::size_t c = cr != nullptr ? static_cast<std::size_t>(static_cast<const char*>(cr) - b) : count;
    std::size_t floor = at == 0 ? 0 : c + 1 < count ? c + LineEndLength(b[c + 1]) : count, from = floor;
    f.floor = floor;
    std::uint32_t texts = 0;
    while (f.stops.size() < kMostStops) {
      const FoundStop found = Measured(b, SkipPlainLines(b, floor, from, count));
      if (found.stop.kind == LineStop::kEnd) break;
      const bool mark = found.stop.kind == LineStop::kMark;
      Stop& stop = f.stops.emplace_back();
      stop.hash = found.hash;
      stop.at = static_cast<std::uint32_t>(found.stop.at);
      stop.text = texts;
      stop.length = static_cast<std::uint8_t>(found.length);
      stop.mark = mark;
      stop.cut = found.cut;
      if (!mark) {
        std::memcpy(f.texts.get() + texts, found.text, kTagTextBytes);
        texts += static_cast<std::uint32_t>(found.length);
      }
      from = found.stop.at + (mark ? 1 : found.length);
      if (mark) floor = from;  // a line starts behind a mark
    }
    f.complete = f.stops.size() < kMostStops ? count : from;
  }
  // The stops listed for the held bytes, which start `*h` bytes into the
  // chunk handed over last; null where they are not that chunk's.
  const Found* ListedFor(const ReadAhead& ahead, std::int64_t at, const char* held, std::size_t* h) const {
    const ReadAhead::Handed& c = ahead.handed();
    const auto into = reinterpret_cast<std::uintptr_t>(held) - reinterpret_cast<std::uintptr_t>(c.bytes);
    if (c.at < 0 || at < c.at || into != static_cast<std::uintptr_t>(at - c.at)) return nullptr;
    *h = static_cast<std::size_t>(into);
    return &found_[c.slot];
  }

 private:
  // Enough for the densest message bases; a chunk with more is listed in
  // part, and the rest found by the main thread.
  static constexpr std::size_t kMostStops = 1024;
  std::vector<Found> found_;
};

// Threads that read and look through the chunks of a big file: the main
// thread's share of the scan is then the merge.
constexpr unsigned kChunkThreads = 4;

struct ScanState {
  common::TextFile source;
  std::int64_t size = 0;
  // Where the last pass started to read, and the pass before it.
  std::int64_t position = 0;
  std::optional<std::int64_t> previous;
  TagBatch batch;
  std::optional<ChunkStops> stops;
  std::size_t cursor = 0;  // into the stops of the chunk handed over last
  // Last, so that the threads are stopped before the file is closed.
  std::optional<ReadAhead> ahead;
};

// How far ahead of the stop taken the next are asked for, and how far
// ahead of its text the texts.
constexpr std::size_t kStopsAhead = 16;
constexpr std::size_t kTextsAhead = 1024;

// SkipPlainLines(b, floor, from, end) in the held bytes, which start `h` bytes
// into a chunk with the `list`: from the list where it answers, else found
// here.
FoundStop FindStop(ScanState& s, const ChunkStops::Found* list, std::size_t h, const char* b,
                   std::size_t floor, std::size_t from, std::size_t end) {
  if (list != nullptr && h + from < list->floor) {
    // In front of the first line start listed: looked through here.
    const std::size_t edge = std::min(h + end, list->floor) - h;
    const LineStop stop = SkipPlainLines(b, floor, from, edge);
    if (stop.kind != LineStop::kEnd || edge == end) return Measured(b, stop);
    from = edge;
  }
  if (list != nullptr) {
    const std::vector<ChunkStops::Stop>& stops = list->stops;
    std::size_t& k = s.cursor;  // the stops are asked for in the file's order
    if (k > stops.size() || (k > 0 && stops[k - 1].at >= h + from)) k = 0;
    while (k < stops.size() && stops[k].at < h + from) ++k;
    if (k < stops.size() && stops[k].at < h + end) {
      const ChunkStops::Stop& stop = stops[k];
      // The stops were written on another processor: asking for those a
      // few ahead lets the wait for their bytes overlap the merge (the slot
      // copy, waiting for them, took 9% of the main thread's time on the
      // 1 GiB dense benchmark base; the scan went from 72 to 68.5 ms).
      const char* ahead = reinterpret_cast<const char*>(&stops[std::min(k + kStopsAhead, stops.size() - 1)]);
      __builtin_prefetch(ahead);
      __builtin_prefetch(ahead + sizeof(ChunkStops::Stop) - 1);
      __builtin_prefetch(list->texts.get() + stop.text + kTextsAhead);
      // A mark's pass reads the bytes in front of it and the mark, which
      // the main thread has not touched: asked for a few marks ahead, they
      // come in while it works (a base with a mark every 512 bytes took
      // 0.063 s, against 0.017 s without marks).
      const ChunkStops::Stop& later = stops[std::min(k + kStopsAhead / 2, stops.size() - 1)];
      if (later.mark && later.at >= h + 1) {
        const char* mark = b + (later.at - h);
        __builtin_prefetch(mark - 1);
        __builtin_prefetch(mark + 64);
        __builtin_prefetch(mark + 128);
      }
      return {{stop.mark ? LineStop::kMark : LineStop::kTagLine, stop.at - h}, stop.length, stop.cut,
              list->texts.get() + stop.text, stop.hash};
    }
    if (h + end <= list->complete) return {{LineStop::kEnd, end}};
    from = std::max(h + from, list->complete) - h;
  }
  return Measured(b, SkipPlainLines(b, floor, from, end));
}

// The start of the last line that begins at or before `x`, in bytes whose
// first line starts at 0 and that hold no 0x1A before x.
std::size_t LineStartAtOrBefore(const char* b, std::size_t x) {
  if (x == 0) return 0;
  if (EndsLine(b[x - 1]) && !JoinsLineEnd(b[x])) return x;
  const void* cr = memrchr(b, common::kLineEnd, x - 1);
  if (cr == nullptr) return 0;
  std::size_t c = static_cast<std::size_t>(static_cast<const char*>(cr) - b);
  return c + LineEndLength(b[c + 1]);
}

// The start of the last line before the line start `x` > 0.
std::size_t LineStartBefore(const char* b, std::size_t x) {
  std::size_t end = x - 1;  // the line end, or the tail of the one that ends it
  if (JoinsLineEnd(b[end]) && end > 0 && EndsLine(b[end - 1])) --end;
  return LineStartAtOrBefore(b, end);
}

// The first line start at or after `x`, looking no further than `limit`
// (a line start itself, which is returned when there is none before it).
std::size_t LineStartFrom(const char* b, std::size_t x, std::size_t limit) {
  std::size_t i = x >= 2 ? x - 2 : 0;
  while (i < limit) {
    const void* cr = std::memchr(b + i, common::kLineEnd, limit - i);
    if (cr == nullptr) break;
    std::size_t c = static_cast<std::size_t>(static_cast<const char*>(cr) - b);
    std::size_t start = c + LineEndLength(b[c + 1]);
    if (start >= x) return start < limit ? start : limit;
    i = c + 1;
  }
  return limit;
}

// Where the lines SkipAhead may pass end in the bytes held (from the
// position on): those that lie whole in them and start within the cell
// drawn last; and where the next cell begins in them.
struct SkipRange {
  std::size_t end = 0, new_cell = 0;
};
std::optional<SkipRange> LinesWithinTheCell(const ScanState& s, const ProgressBar& bar,
                                            std::int64_t at, std::string_view held) {
  const char* b = held.data();
  if (held.size() < 2) return std::nullopt;
  // Lines are whole up to the start that follows the last line end whose
  // next byte is held too.
  const void* last_cr = memrchr(b, common::kLineEnd, held.size() - 1);
  if (last_cr == nullptr) return std::nullopt;
  std::size_t c = static_cast<std::size_t>(static_cast<const char*>(last_cr) - b);
  SkipRange range;
  range.end = c + LineEndLength(b[c + 1]);
  // Lines that start at or past the size taken at the start were appended
  // during the scan: they are for the next run, as with one pass per line.
  std::int64_t cell_room = std::min(bar.NextCellStart(), s.size) - at;
  if (cell_room <= 0) return std::nullopt;
  range.new_cell = static_cast<std::size_t>(
      std::min(cell_room, static_cast<std::int64_t>(range.end)));
  if (range.new_cell < range.end) range.end = LineStartFrom(b, range.new_cell, range.end);
  return range;
}

// Does, at once, the passes of the lines ahead that stay within the cell
// drawn last and lie whole in the buffer, adding their tag lines to the
// batch, and stops in front of the first line that needs a pass of its own
// (a new cell, an end-of-file mark close to its start, the buffer's end).
// Leaves the state as those passes would. False when it did not one pass.
bool SkipAhead(ScanState& s, const ProgressBar& bar) {
  std::int64_t at = s.source.TextPos();
  if (at <= s.position) return false;  // in front of a mark
  std::string_view held = s.source.Held();
  const std::optional<SkipRange> range = LinesWithinTheCell(s, bar, at, held);
  if (!range) return false;
  const char* b = held.data();
  std::size_t end = range->end;
  const std::size_t new_cell = range->new_cell;

  std::size_t h = 0;
  const ChunkStops::Found* listed = s.stops && s.ahead ? s.stops->ListedFor(*s.ahead, at, b, &h) : nullptr;
  // A mark within the cell is stepped over here too: the pass that reads up
  // to it, the one in front of it that reads nothing and the one that steps
  // over it and reads the line behind it all stay in the cell. That line
  // starts behind the mark (`floor`), but its pass stands at the mark.
  std::size_t floor = 0;
  std::optional<std::size_t> stepped;  // the last mark stepped over so
  std::size_t stepped_pass = 0;        // and the pass that read up to it
  const auto pass_of = [&](std::size_t line) { return stepped && line <= floor ? *stepped : line; };
  std::size_t from = 0;
  std::optional<std::size_t> last_pass;  // the start of the last line passed
  for (;;) {
    const FoundStop found = FindStop(s, listed, h, b, floor, from, end);
    const LineStop stop = found.stop;
    if (stop.kind == LineStop::kTagLine) {
      const std::size_t length = found.length;
      if (found.cut) {
        end = stop.at;  // that line's own pass reads up to the mark
        break;
      }
      s.batch.source_read = at + static_cast<std::int64_t>(pass_of(stop.at));
      AddPaddedLine(s.batch, {found.text, length}, found.hash);
      last_pass = stop.at;
      // No line starts within the text read: no CR or mark lies in it. The
      // skip goes on behind it rather than over its dots again, one block
      // fewer for each tag line (the skip's instructions on the 1 GiB dense
      // benchmark base: 441M to 386M).
      from = stop.at + length;
      continue;
    }
    if (stop.kind == LineStop::kMark) {
      const std::size_t line = std::max(LineStartAtOrBefore(b, stop.at), floor);
      const std::size_t pass = pass_of(line);
      if (pass < new_cell) {
        // That line's pass reads up to the mark and stops there. Behind a
        // lone mark whose line behind it is whole the scan goes on; a run
        // of marks is left to the loop, which draws the cells it crosses.
        if (stop.at < new_cell && stop.at + 1 < end &&
            b[stop.at + 1] != common::kEndOfFileMark) {
          stepped = stop.at;
          stepped_pass = pass;
          floor = from = stop.at + 1;
          continue;
        }
        s.source.Consume(stop.at);
        s.previous = s.position;
        s.position = at + static_cast<std::int64_t>(pass);
        return true;
      }
      end = line;
    }
    break;
  }
  if (stepped && end <= floor) {
    // The line behind the last mark stepped over needs a pass of its own
    // (a tag line cut by a mark): stop in front of that mark instead.
    s.source.Consume(*stepped);
    s.previous = s.position;
    s.position = at + static_cast<std::int64_t>(stepped_pass);
    return true;
  }
  if (end == 0) {
    // Not one line passed; only a tag line that was cut by a mark can
    // have been found, and that was not added.
    return false;
  }
  if (!last_pass || *last_pass < end) last_pass = std::max(LineStartBefore(b, end), floor);
  s.source.Consume(end);
  s.previous = s.position;
  s.position = at + static_cast<std::int64_t>(pass_of(*last_pass));
  return true;
}

// A pass in front of an end-of-file mark, which reading never passes.
void StepOverMark(ScanState& s, ProgressBar& bar, bool skip_plain_lines) {
  if (!skip_plain_lines) {
    s.source.TextSeek(s.position + 1);
  } else if (std::int64_t passed = s.source.SkipMarks(); passed > 1) {
    // A run of marks: two passes for each, that read nothing and only fill
    // cells; this pass goes on as the one at the run's last mark.
    bar.ShowEvery(s.position, s.position + passed - 2);
    s.position += passed - 1;
  }
}

}  // namespace

std::int64_t ScanFile(common::Console& console, std::string_view argument,
                      std::string_view shown_name, Collection& collection,
                      std::size_t buffer_size, bool skip_plain_lines,
                      std::size_t read_ahead_bytes) {
  ScanState s{common::TextFile(buffer_size), 0, 0, std::nullopt, {}, std::nullopt, 0, std::nullopt};
  s.source.OpenReadWhole(argument);
  s.size = s.source.TextSize();
  // A file that fits in the buffer is read at once: no thread for it. A
  // bigger one is read by threads that find its tag lines too.
  if (read_ahead_bytes > 0 && s.size > static_cast<std::int64_t>(buffer_size)) {
    ReadAhead::Options ahead{read_ahead_bytes, skip_plain_lines ? kChunkThreads : 1};
    if (skip_plain_lines) ahead.look = &s.stops.emplace(ahead.Slots());
    // Where no thread can be had, the file reads as it goes.
    s.ahead.emplace(s.source.descriptor(), 0, ahead);
    s.ahead->running() ? s.source.SetRefill(&*s.ahead) : s.ahead.reset();
  }
  s.position = 0;
  BeginBatch(s.batch, collection, shown_name);
  s.batch.source_size = s.size;
  ProgressBar bar(console, s.size);
  bar.WriteBarLine();

  bool first_pass = true;
  while (s.position < s.size) {
    if (skip_plain_lines && s.source.ReachedEnd()) {
      // The file ends before the size it had at the start: every pass left
      // would read nothing and only fill its cell, one byte further on.
      bar.ShowEvery(s.source.TextPos(), s.size);
      break;
    }
    if (skip_plain_lines && bar.OnDrawnCell() && SkipAhead(s, bar)) {
      // As many passes as lines skipped, each leaving the screen as it was:
      // all that is left of their writes is the check for a break.
      console.CheckBreak();
      continue;
    }
    if (!first_pass) s.previous = s.position;
    first_pass = false;
    s.position = s.source.TextPos();
    if (s.position == s.previous) StepOverMark(s, bar, skip_plain_lines);
    bar.Show(s.position);
    // A pass at the size would read only what was appended since the start.
    if (s.position >= s.size) break;
    std::string_view line = s.source.ReadLine(kTagTextBytes);
    if (IsTagLine(line)) {
      s.batch.source_read = s.position;
      AddLine(s.batch, line);
    }
  }
  s.source.SetRefill(nullptr);
  s.ahead.reset();
  s.source.Close();
  EndBatch(s.batch);
  return s.batch.appended;
}

}  // namespace scanner
