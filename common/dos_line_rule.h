// dos_line_rule.h: the DOS line rule, the one definition that every reader
// of text here follows: the text file, the scan's skip over plain lines,
// the index's splitter and the parts of a file read at once.
//
// A line ends in a CR; an LF right behind that CR belongs to the same line
// end, and any other LF is an ordinary byte. A 0x1A is an end-of-file mark:
// reading a file whole stops in front of it, and the scan steps over it, a
// line starting behind it.
#ifndef COMMON_DOS_LINE_RULE_H_
#define COMMON_DOS_LINE_RULE_H_

#include <cstddef>

namespace common {

inline constexpr char kCarriageReturn = 0x0D;
inline constexpr char kLineFeed = 0x0A;
inline constexpr char kEndOfFileMark = 0x1A;

// The byte that ends a line, which the fast paths look for a block at a
// time.
inline constexpr char kLineEnd = kCarriageReturn;
// The byte that, right behind kLineEnd, is part of the same line end.
inline constexpr char kLineEndTail = kLineFeed;

constexpr bool EndsLine(char c) { return c == kLineEnd; }
// True when `behind`, the byte right behind a kLineEnd, is part of that
// line end.
constexpr bool JoinsLineEnd(char behind) { return behind == kLineEndTail; }
// The bytes of a line end whose kLineEnd has `behind` right behind it.
constexpr std::size_t LineEndLength(char behind) { return JoinsLineEnd(behind) ? 2 : 1; }

// True when a line starts at b[x], in bytes where one starts at b[floor]:
// behind a whole line end, or behind a mark.
constexpr bool StartsLine(const char* b, std::size_t floor, std::size_t x) {
  if (x == floor) return true;
  const char before = b[x - 1];
  if (EndsLine(before)) return !JoinsLineEnd(b[x]);
  if (before == kEndOfFileMark) return true;
  return JoinsLineEnd(before) && x - 1 > floor && EndsLine(b[x - 2]);
}

}  // namespace common

#endif  // COMMON_DOS_LINE_RULE_H_
