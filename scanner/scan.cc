// scan.cc: the scan loop and its progress bar.
#include "scanner/scan.h"

#include <cstring>
#include <string>

#include "common/console.h"

namespace scanner {
namespace {

// Where the next percentage starts, so that a pass needs no division until
// the position reaches it.
class PercentTracker {
 public:
  explicit PercentTracker(std::int64_t size) : size_(size) {}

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
                      std::size_t buffer_size) {
  ScanState s{common::TextFile(buffer_size), 0, 0, std::nullopt, 0, {}, {}};
  s.source.OpenRead(argument);
  s.size = s.source.TextSize();
  s.position = 0;
  BeginBatch(s.batch, collection, shown_name);
  WriteBarLine(console);
  s.bar_row = console.CursorRow() - 1;

  PercentTracker percent_of(s.size);
  const char filled[1] = {kFilledCell};
  bool first_pass = true;
  while (s.position < s.size) {
    if (!first_pass) s.previous = s.position;
    first_pass = false;
    s.position = s.source.TextPos();
    if (s.position == s.previous) {
      // In front of an end-of-file mark, which reading never passes.
      s.source.TextSeek(s.position + 1);
    }
    int column = ProgressColumn(percent_of.At(s.position));
    if (column != 0) {
      console.MoveCursor(column, s.bar_row);
      console.WriteText({filled, 1});
    }
    s.line = s.source.ReadText<80>();
    s.source.SkipLine();
    if (IsTagLine(s.line)) AddLine(s.batch, s.line);
  }
  s.source.Close();
  EndBatch(s.batch);
  return s.batch.appended;
}

}  // namespace scanner
