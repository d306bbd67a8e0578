// message_base.cc: the message base writer.
#include "bench/message_base.h"

#include <algorithm>
#include <utility>

#include "bench/sayings.h"
#include "bench/words.h"

namespace bench {
namespace {

// Generates a synthetic message base from a seeded random source. The constructor draws a fixed
// cast of authors, WriteUntil then adds whole messages until its targets are met, and each piece
// of a message leaves through Line, which keeps the byte, line and mark counts. Those counts steer
// the rest: they end the loop and, with all_new, decide how many tag lines are due. All choices
// advance the one generator, so adding, removing or moving a draw changes the data after it.
constexpr int kAuthors = 800;

std::string Two(int n) {
  std::string s = n < 10 ? "0" : "";
  s += std::to_string(n);
  return s;
}

// Appends a separator and a number. (GCC 12 warns falsely about
// `"x" + std::to_string(n)`, so the strings are built by appending.)
void AppendNumber(std::string& s, std::string_view separator, int n) {
  s += separator;
  s += std::to_string(n);
}

}  // namespace

// The pool must hold at least one tag, even with all_new, since quoted tags are still drawn from
// it.
MessageBaseWriter::MessageBaseWriter(std::FILE* out, std::uint64_t seed,
                                     const MessageBaseShape& shape,
                                     std::vector<std::string> tag_pool)
    : words_(TheWords()),
      out_(out),
      random_(seed),
      shape_(shape),
      pool_(std::move(tag_pool)) {
  authors_.reserve(kAuthors);
  for (int i = 0; i < kAuthors; ++i) {
    Author a;
    a.first = random_.Pick(words_.first_names);
    std::string_view last = random_.Pick(words_.last_names);
    a.name = a.first + " " + std::string(last);
    a.initials = {a.first[0], last[0]};
    a.address = MakeAddress();
    a.origin = std::string(random_.Pick(words_.board_words)) + " " +
               std::string(random_.Pick(words_.board_words)) + " BBS, " +
               std::string(random_.Pick(words_.cities)) + " (" + a.address + ")";
    if (random_.Percent(20)) a.origin = "none (" + a.address + ")";
    a.editor = random_.Pick(words_.editors);
    // About a third of the people always sign with the same tag.
    a.fixed_tag = random_.Percent(30) ? static_cast<int>(random_.Below(
                                            static_cast<std::uint32_t>(pool_.size())))
                                      : -1;
    authors_.push_back(std::move(a));
  }
}

bool MessageBaseWriter::WriteUntil(std::uint64_t bytes) {
  // WriteTag divides by size_, so an aim of 0 bytes is stored as 1.
  size_ = bytes > 0 ? bytes : 1;
  // Marks are left out of the comparison, so a base with marks stops after the same message as one
  // without. With all_new at 0 the second test is false at once. The counts grow even when a write
  // fails, so it is ferror that ends the loop early on a full disk.
  while (!std::ferror(out_) && (counts_.bytes - counts_.marks < bytes ||
                                counts_.tag_lines < shape_.all_new)) {
    WriteMessage();
  }
  // The last bytes may still sit in the stdio buffer, so a write error can first show up in this
  // flush.
  return std::fflush(out_) == 0 && !std::ferror(out_);
}

std::string MessageBaseWriter::MakeAddress() {
  std::string a = std::to_string(random_.Percent(85) ? 2 : random_.Between(1, 4));
  AppendNumber(a, ":", random_.Between(5000, 5099));
  AppendNumber(a, "/", random_.Between(1, 9999));
  if (random_.Percent(40)) AppendNumber(a, ".", random_.Between(1, 99));
  return a;
}

std::string MessageBaseWriter::Hex8() {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::uint64_t v = random_.Next();
  std::string s(8, '0');
  // Takes the lowest four bits first, so the digits come out reversed: a value whose low 32 bits
  // are 0x0000001f gives "f1000000".
  for (char& c : s) {
    c = kDigits[v & 15];
    v >>= 4;
  }
  return s;
}

// The unlocked calls skip stdio's locking, so no other thread may use out_ while a base is being
// written.
void MessageBaseWriter::Line(std::string_view text) {
  // A mark goes in front of a line, which is then read whole behind it, so
  // the base holds the same lines as without marks.
  if (shape_.mark_every > 0 && since_mark_ >= shape_.mark_every) {
    // With mark_every 100 and lines of 60 bytes, CR included, since_mark_ reads 0, 60, 120, so the
    // first mark lands before the third line. The mark itself is not part of that distance.
    fputc_unlocked('\x1A', out_);
    ++counts_.bytes;
    ++counts_.marks;
    since_mark_ = 0;
  }
  fwrite_unlocked(text.data(), 1, text.size(), out_);
  fputc_unlocked('\r', out_);  // message bases end their lines in a lone CR
  counts_.bytes += text.size() + 1;
  ++counts_.lines;
  since_mark_ += text.size() + 1;
}

void MessageBaseWriter::WriteMessage() {
  const Author& from = authors_[random_.Below(kAuthors)];
  const Author& to = authors_[random_.Below(kAuthors)];
  bool reply = random_.Percent(75);
  WriteKludges(from, reply ? &to : nullptr);

  static constexpr std::string_view kHello[] = {"Hello", "Hola", "Saludos", "Hi"};
  Line(std::string(random_.Pick(kHello)) + " " + to.first + "!");
  Line("");
  if (reply) {
    // Years 92 to 114 are taken modulo 100, so 107 prints as "07" and the range runs from 92
    // through 99 to 14. Days stop at 28, which every month has.
    line_ = Two(random_.Between(1, 28)) + " " +
            std::string(random_.Pick(words_.months)) + " " +
            Two(random_.Between(92, 114) % 100) + " " + Two(random_.Between(0, 23)) +
            ":" + Two(random_.Between(0, 59)) + ", " + to.name +
            " wrote to " + from.name + ":";
    Line(line_);
    Line("");
  }
  int blocks = random_.Between(1, shape_.max_blocks);
  for (int b = 0; b < blocks; ++b) {
    if (reply && random_.Percent(75)) {
      std::string prefix = " " + to.initials + (random_.Percent(15) ? ">> " : "> ");
      WriteParagraph(prefix, random_.Between(1, 6), 72);
      // Quoted tags are not tags: the quote marks come first.
      if (random_.Percent(3)) Line(" " + to.initials + "> " + PickTag(to));
      Line("");
    }
    WriteParagraph("", random_.Between(1, 7), random_.Between(60, 78));
    Line("");
  }
  if (random_.Percent(60)) Line(random_.Pick(words_.closings));
  Line(random_.Percent(50) ? from.first : from.name);
  Line("");
  WriteTag(from);
  Line(from.editor.empty() ? "---" : "--- " + from.editor);
  Line(" * Origin: " + from.origin);
  if (random_.Percent(60)) WriteSeenBy();
  ++counts_.messages;
}

void MessageBaseWriter::WriteKludges(const Author& from, const Author* to) {
  Line("\x01MSGID: " + from.address + " " + Hex8());
  if (to) Line("\x01REPLY: " + to->address + " " + Hex8());
  if (!from.editor.empty() && random_.Percent(60)) Line("\x01PID: " + from.editor);
  static constexpr std::string_view kZones[] = {"0100", "0200", "0300", "-0300"};
  Line("\x01TZUTC: " + std::string(random_.Pick(kZones)));
  // The literal is split because C is a hex digit: written in one piece, the escape would swallow
  // it.
  if (random_.Percent(70)) Line("\x01" "CHRS: CP437 2");
}

void MessageBaseWriter::WriteParagraph(std::string_view prefix, int lines, int width) {
  for (int i = 0; i < lines; ++i) {
    line_ = prefix;
    // Now and then a line carries on from the one before with dots, which
    // the tag rule takes for a tag line too.
    if (prefix.empty() && random_.Below(1000) == 0 && shape_.all_new == 0) line_ += "...y ";
    bool capital = i == 0;
    while (line_.size() < static_cast<std::size_t>(width)) {
      std::string_view word = random_.Pick(words_.body);
      // The width is a goal, not a limit: a word may overshoot it by 6. At width 72, a line of 70
      // characters still takes a word of 7 (78 with the space), while one of 8 ends the line and
      // is dropped.
      if (line_.size() + word.size() + 1 > static_cast<std::size_t>(width) + 6) break;
      if (!line_.empty() && line_.back() != ' ') line_ += ' ';
      std::size_t start = line_.size();
      line_ += word;
      if (capital && line_[start] >= 'a' && line_[start] <= 'z') line_[start] -= 'a' - 'A';
      capital = false;
      if (random_.Percent(8)) {
        line_ += random_.Percent(80) ? "." : "?";
        capital = true;
      } else if (random_.Percent(5)) {
        line_ += ',';
      }
    }
    Line(line_);
  }
}

const std::string& MessageBaseWriter::PickTag(const Author& from) {
  if (from.fixed_tag >= 0 && random_.Percent(90)) return pool_[from.fixed_tag];
  std::uint32_t size = static_cast<std::uint32_t>(pool_.size());
  // Half the random picks come from the tenth of the pool everyone uses.
  std::uint32_t range = random_.Percent(50) ? (size + 9) / 10 : size;
  // Rounding up keeps the range at 1 or more: 5 tags give 1, 25 give 3. Draws over the whole pool
  // hit that first tenth too, so it gets about 55% of these picks.
  return pool_[random_.Below(range)];
}

void MessageBaseWriter::WriteTag(const Author& from) {
  // With all_new 1000 and an aim of 1,000,000 bytes, 251 tag lines are due once 250,000 bytes are
  // out. The added 1 gives the first message a tag line, and the minimum stops the count at
  // exactly all_new.
  if (shape_.all_new > 0) {
    // As many as keep the share of tag lines written that of the bytes.
    std::uint64_t due = std::min(
        shape_.all_new, shape_.all_new * (counts_.bytes - counts_.marks) / size_ + 1);
    for (; counts_.tag_lines < due; ++counts_.tag_lines) Line(MakeNewTagLine(random_, new_tags_));
    return;
  }
  int roll = random_.Below(100);
  int tags = roll < 5 ? 0 : roll < 97 ? 1 : 2;
  for (int i = 0; i < tags; ++i) {
    Line(PickTag(from));
    ++counts_.tag_lines;
  }
}

void MessageBaseWriter::WriteSeenBy() {
  int lines = random_.Between(1, 4);
  for (int i = 0; i < lines; ++i) {
    line_ = "SEEN-BY:";
    AppendNumber(line_, " ", random_.Between(5000, 5099));
    AppendNumber(line_, "/", random_.Between(1, 999));
    while (line_.size() < 72) AppendNumber(line_, " ", random_.Between(1, 9999));
    Line(line_);
  }
  line_ = "\x01PATH:";
  AppendNumber(line_, " ", random_.Between(5000, 5099));
  AppendNumber(line_, "/", random_.Between(1, 999));
  int hops = random_.Between(1, 5);
  for (int i = 0; i < hops; ++i) AppendNumber(line_, " ", random_.Between(1, 9999));
  Line(line_);
}

}  // namespace bench
