// message_base.h: writes a message base's text file, message after message,
// as an echomail area holds it: kludge lines behind 0x01, a greeting, quoted
// lines, the reply, a signature, a tag line, the tear line, the origin line,
// SEEN-BY and PATH lines.
#ifndef BENCH_MESSAGE_BASE_H_
#define BENCH_MESSAGE_BASE_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "bench/random.h"
#include "bench/words.h"

namespace bench {

// How the messages are laid out. The defaults give the usual base; the
// other settings change the layout without changing the messages' words,
// so bases that differ only in them hold the same tag lines.
struct MessageBaseShape {
  // Most blocks of quote and reply text in a message body (at least 1).
  // Fewer blocks make short messages and so more tag lines per MiB.
  int max_blocks = 4;
  // 0, or put an end-of-file mark (0x1A) in front of the first line that
  // starts this many bytes or more after the last mark.
  std::uint64_t mark_every = 0;
  // 0, or the base holds exactly this many tag lines, every one distinct
  // (none drawn from the pool) and spread evenly over it; no line of the
  // body text then reads as a tag line.
  std::uint64_t all_new = 0;
};

struct MessageBaseCounts {
  std::uint64_t bytes = 0;  // every byte written, marks included
  std::uint64_t messages = 0;
  std::uint64_t lines = 0;
  std::uint64_t tag_lines = 0;  // lines meant as tags, quoted ones not counted
  std::uint64_t marks = 0;
};

class MessageBaseWriter {
 public:
  // Writes to `out`, which stays the caller's (and buffers the small writes
  // of a line at a time). The pool is the list of tag lines to draw from
  // (MakeTagPool).
  MessageBaseWriter(std::FILE* out, std::uint64_t seed, const MessageBaseShape& shape,
                    std::vector<std::string> tag_pool);

  // Writes whole messages until at least `bytes` are out, marks not counted
  // (and, with all_new, until every new tag line is).
  // The same seed gives the same messages, so a smaller base is the start of
  // a larger one. Returns false when writing failed.
  bool WriteUntil(std::uint64_t bytes);

  const MessageBaseCounts& counts() const { return counts_; }

 private:
  struct Author {
    std::string name, first, initials, address, origin, editor;
    int fixed_tag;  // index into the pool, or -1 for a random tag each time
  };

  void WriteMessage();
  void WriteKludges(const Author& from, const Author* to);
  void WriteParagraph(std::string_view prefix, int lines, int width);
  void WriteTag(const Author& from);
  void WriteSeenBy();
  const std::string& PickTag(const Author& from);
  std::string MakeAddress();
  std::string Hex8();
  void Line(std::string_view text);

  const Words& words_;
  std::FILE* out_;
  Random random_;
  MessageBaseShape shape_;
  std::uint64_t since_mark_ = 0;  // bytes written since the last mark
  std::uint64_t size_ = 1;        // the bytes WriteUntil aims at
  std::unordered_set<std::uint64_t> new_tags_;  // with all_new, those written
  std::vector<std::string> pool_;
  std::vector<Author> authors_;
  std::string line_;
  MessageBaseCounts counts_;
};

}  // namespace bench

#endif  // BENCH_MESSAGE_BASE_H_
