// plain_lines.h: skipping over runs of lines that a pass of the scan reads
// and drops without a trace, many bytes at a time, up to the next tag line
// or end-of-file mark.
#ifndef SCANNER_PLAIN_LINES_H_
#define SCANNER_PLAIN_LINES_H_

#include <cstddef>
#include <vector>

namespace scanner {

// How many bytes past the end the skip and TagTextLength may read: a
// reader's buffer must be padded by at least this much.
inline constexpr std::size_t kSkipOverRead = 128;

// The ways of looking at 64-byte blocks that the skip can use, each with
// its own instructions; all give the same answers.
enum class BlockCode { kPortable, kSse2, kAvx2 };
// The codes this processor and build can run, the best last; the skip uses
// the best unless told otherwise.
std::vector<BlockCode> UsableBlockCodes();
// Makes the skip use this code from now on (one of UsableBlockCodes), so
// that every code can be tried on one machine.
void UseBlockCode(BlockCode code);
BlockCode BlockCodeInUse();

// What SkipPlainLines stopped at.
struct LineStop {
  enum Kind { kTagLine, kMark, kEnd };
  Kind kind;
  std::size_t at;  // the tag line's start, the mark, or the end
};

// `bytes[floor]` starts a line and no 0x1A lies in [floor, from); bytes
// up to end + kSkipOverRead may be read. Looks in [from, end) for the
// first tag line starting at or after `from` ("..." at its first or second
// byte, ahead of any CR or 0x1A) and for the first 0x1A, and returns the
// one that comes first (a tag line by the place of its dots); kEnd at
// `end` when there is neither. Line starts are those of reading under DOS rules: after a CR
// that no LF follows, after CR LF, and after a 0x1A.
LineStop SkipPlainLines(const char* bytes, std::size_t floor, std::size_t from,
                        std::size_t end);

// The length of the tag line text at `line` as a read of at most 80 bytes
// gives it: up to the first CR or 0x1A, or 80. Sets *mark when a 0x1A ends
// it. Bytes up to line + kSkipOverRead may be read.
std::size_t TagTextLength(const char* line, bool* mark);

}  // namespace scanner

#endif  // SCANNER_PLAIN_LINES_H_
