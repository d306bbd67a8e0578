// scan.cc: the scan loop and its progress bar.
#include "scanner/scan.h"

#include <cstring>
#include <limits>
#include <string>

#include "common/console.h"
#include "scanner/plain_lines.h"

namespace scanner {
namespace {

// Where the next percentage starts, so that a pass needs no division until
// the position reaches it.
class PercentTracker {
 public:
  explicit PercentTracker(std::int64_t size) : size_(size) {}

  // The first position that falls in the column after `column`.
  std::int64_t NextColumnStart(int column) const {
    if (column >= 56) return std::numeric_limits<std::int64_t>::max();
    return StartOf(5 * (column - 37) + 6);
  }

  std::int64_t At(std::int64_t position) {
    if (position < next_ && position >= start_) return percent_;
    percent_ = Percent(position, size_);
    start_ = StartOf(percent_);
    next_ = StartOf(percent_ + 1);
    return percent_;
  }

 private:
  // The smallest position whose percentage is at least p.
  std::int64_t StartOf(std::int64_t p) const {
    __int128 product = static_cast<__int128>(p) * size_;
    return static_cast<std::int64_t>((product + 99) / 100);
  }

  std::int64_t size_;
  std::int64_t percent_ = -1, start_ = 0, next_ = 0;
};

void WriteBarLine(common::Console& console) {
  std::string bar = " Total revisado del archivo:     0% ";
  bar.append(kBarCells, kShadedCell);
  bar += " 100%";
  console.WriteText(bar);
  console.LineEnd();
}

// Passes over the lines ahead that no pass would leave a trace of: no tag
// line, no new cell, no end-of-file mark. Leaves the state as those passes
// would; false when there is not one such line.
bool PassPlainRun(ScanState& s, std::int64_t next_column_start) {
  std::int64_t at = s.source.TextPos();
  if (at <= s.position) return false;  // in front of a mark
  std::string_view ahead = s.source.Buffered();
  std::int64_t room = next_column_start - at;
  std::size_t limit = room <= 0 ? 0
                      : room >= static_cast<std::int64_t>(ahead.size())
                          ? ahead.size()
                          : static_cast<std::size_t>(room);
  PlainRun run = PassPlainLines(ahead, limit);
  if (run.next == 0) return false;
  s.previous = s.position;
  s.position = at + static_cast<std::int64_t>(run.last_start);
  s.source.Consume(run.next);
  return true;
}

}  // namespace

bool IsTagLine(std::string_view line) {
  if (line.size() >= 3 && std::memcmp(line.data(), "...", 3) == 0) return true;
  return line.size() >= 4 && std::memcmp(line.data() + 1, "...", 3) == 0;
}

int ProgressColumn(std::int64_t percent) {
  if (percent < 0 || percent > 100) return 0;
  if (percent <= 5) return 37;
  return static_cast<int>(37 + (percent - 1) / 5);
}

std::int64_t Percent(std::int64_t position, std::int64_t size) {
  return static_cast<std::int64_t>(static_cast<__int128>(position) * 100 / size);
}

std::int64_t ScanFile(common::Console& console, std::string_view argument,
                      std::string_view shown_name, Collection& collection,
                      std::size_t buffer_size, bool pass_plain_lines) {
  ScanState s{common::TextFile(buffer_size), 0, 0, std::nullopt, 0, {}, {}};
  s.source.OpenReadWhole(argument);
  s.size = s.source.TextSize();
  s.position = 0;
  BeginBatch(s.batch, collection, shown_name);
  WriteBarLine(console);
  s.bar_row = console.CursorRow() - 1;

  PercentTracker percent_of(s.size);
  int drawn_column = 0;     // the cell the cursor stands behind
  int last_column = 0;      // the cell of the last pass
  bool first_pass = true;
  // The cells that passes at every position from `from` to `to` would fill,
  // a band at a time.
  auto fill_cells = [&](std::int64_t from, std::int64_t to) {
    console.CheckBreak();
    for (std::int64_t at = from; at <= to;) {
      int column = ProgressColumn(percent_of.At(at));
      if (column == 0) break;
      if (column != drawn_column) {
        console.MoveCursor(column, s.bar_row);
        console.WriteText({&kFilledCell, 1});
        drawn_column = column;
      }
      at = percent_of.NextColumnStart(column);
    }
  };
  while (s.position < s.size) {
    if (pass_plain_lines && s.source.ReachedEnd()) {
      // The file ends before the size it had at the start: every pass left
      // would read nothing and only fill its cell, one byte further on.
      fill_cells(s.source.TextPos(), s.size);
      break;
    }
    if (pass_plain_lines && last_column != 0 && last_column == drawn_column &&
        PassPlainRun(s, percent_of.NextColumnStart(drawn_column))) {
      // As many passes as lines passed over, each leaving the screen as it
      // was: all that is left of their writes is the check for a break.
      console.CheckBreak();
      continue;
    }
    if (!first_pass) s.previous = s.position;
    first_pass = false;
    s.position = s.source.TextPos();
    if (s.position == s.previous) {
      // In front of an end-of-file mark, which reading never passes.
      if (!pass_plain_lines) {
        s.source.TextSeek(s.position + 1);
      } else if (std::int64_t passed = s.source.SkipMarks(); passed > 1) {
        // A run of marks: two passes for each, that read nothing and only
        // fill cells; this pass goes on as the one at the run's last mark.
        fill_cells(s.position, s.position + passed - 2);
        s.position += passed - 1;
      }
    }
    last_column = ProgressColumn(percent_of.At(s.position));
    if (last_column != 0) {
      if (last_column != drawn_column) {
        console.MoveCursor(last_column, s.bar_row);
        console.WriteText({&kFilledCell, 1});
        drawn_column = last_column;
      } else {
        // The same cell again: the screen already shows it, and the cursor
        // already stands behind it.
        console.CheckBreak();
      }
    }
    std::string_view line = s.source.ReadLine(common::LineText::capacity());
    if (IsTagLine(line)) {
      s.line = line;
      AddLine(s.batch, s.line);
    }
  }
  s.source.Close();
  EndBatch(s.batch);
  return s.batch.appended;
}

}  // namespace scanner
