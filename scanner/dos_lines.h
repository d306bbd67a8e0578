// dos_lines.h: a file handed over in pieces, split into lines as reading
// it under DOS rules gives them.
#ifndef SCANNER_DOS_LINES_H_
#define SCANNER_DOS_LINES_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "common/byte_mask.h"
#include "common/dos_line_rule.h"

namespace scanner {

// Lines end as common/dos_line_rule.h says; the last line counts even
// without a line end.
// Only lines of at most `kLongest` bytes are handed on; a line cut between
// pieces is gathered while it is short enough to matter.
template <std::size_t kLongest>
class DosLines {
 public:
  // Calls take(offset, text, in_piece) for each line of at most kLongest
  // bytes that ends in these bytes, which start at `offset` in the file;
  // `in_piece` when its text lies within them, else it lies in the
  // splitter and is valid for the call only. Stops early when `stop()`.
  template <typename Take, typename Stop>
  void Feed(std::string_view bytes, std::int64_t offset, Take&& take,
            Stop&& stop) {
    std::size_t i = 0;
    std::size_t n = bytes.size();
    if (after_cr_ && n > 0) {
      after_cr_ = false;
      if (common::JoinsLineEnd(bytes[0])) {
        i = 1;
        line_start_ = offset + 1;
      }
    }
    // The line ends of the piece, found 64 bytes at a time; most lines are
    // short, so asking the next block's bits beats a memchr call per line
    // (a probing pass over a million records: 25 to 20 ms).
    common::ByteFinder returns(bytes.data(), n, common::kLineEnd);
    while (i < n && !stop()) {
      std::size_t end = returns.Next(i);
      bool ended = end < n;
      if (ended && line_length_ == 0) {
        if (end - i <= kLongest)
          take(line_start_, std::string_view(bytes.data() + i, end - i), true);
      } else {
        if (line_length_ < kLongest + 1) {
          std::size_t keep =
              std::min(end - i, kLongest - std::min(line_length_, kLongest));
          std::memcpy(line_ + line_length_, bytes.data() + i, keep);
        }
        line_length_ += end - i;
        if (!ended) break;
        if (line_length_ <= kLongest)
          take(line_start_, std::string_view(line_, line_length_), false);
      }
      line_length_ = 0;
      i = end + 1;
      if (i < n) {
        if (common::JoinsLineEnd(bytes[i])) ++i;
      } else {
        after_cr_ = true;
      }
      line_start_ = offset + static_cast<std::int64_t>(i);
    }
  }

  // True when the bytes so far end in a whole line end (or there are none),
  // with no LF of it still to come.
  bool AtLineStart() const { return line_length_ == 0 && !after_cr_; }
  // Moves past a whole line, taken by the caller, that starts here and
  // ends at `next_start`, where the next line starts. Only AtLineStart.
  void PassLine(std::int64_t next_start) { line_start_ = next_start; }

  // Before the first piece: goes on as if the bytes before `next_start`
  // had been fed, ending in a CR right in front of it, so that the next
  // piece starts there (behind an LF, if one follows).
  void ResumeBehindReturn(std::int64_t next_start) {
    line_start_ = next_start;
    line_length_ = 0;
    after_cr_ = true;
  }

  // The last line so far, when it has no line end yet; empty otherwise.
  // Its bytes only while it is short enough to matter.
  std::string_view Unfinished() const {
    return line_length_ <= kLongest ? std::string_view(line_, line_length_)
                                    : std::string_view();
  }

 private:
  std::int64_t line_start_ = 0;  // where the line under way starts
  std::size_t line_length_ = 0;  // how long it is so far
  char line_[kLongest];
  bool after_cr_ = false;  // an LF next belongs to the last line end
};

}  // namespace scanner

#endif  // SCANNER_DOS_LINES_H_
