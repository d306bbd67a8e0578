// plain_lines.h: passing over runs of lines that a pass of the scan would
// read and drop without a trace, many bytes at a time.
#ifndef SCANNER_PLAIN_LINES_H_
#define SCANNER_PLAIN_LINES_H_

#include <cstddef>
#include <string_view>

namespace scanner {

struct PlainRun {
  std::size_t next = 0;        // where the line the next pass reads starts
  std::size_t last_start = 0;  // where the last line passed over starts
};

// `view` starts at the start of a line and holds no 0x1A. Finds the lines
// from its start on that can be passed over: none may start at or after
// `limit`, none may be a tag line or look like one ("..." at its first or
// second byte), and each must end, line end included, well inside the view.
// Returns next == 0 when not even the first line can be passed over.
PlainRun PassPlainLines(std::string_view view, std::size_t limit);

}  // namespace scanner

#endif  // SCANNER_PLAIN_LINES_H_
