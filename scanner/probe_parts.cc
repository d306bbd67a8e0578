// probe_parts.cc: the parts of a probing pass, each read and looked
// through on its own, and what they found put together in the file's order.
#include "scanner/probe_parts.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>

#include "common/byte_mask.h"
#include "scanner/line_hash.h"

namespace scanner {
namespace {

constexpr char kReturn = '\r';
constexpr char kMark = 0x1A;
constexpr std::int64_t kNoEnd = std::numeric_limits<std::int64_t>::max();

// One part: the line ends and marks in [from, to) are its own. Everything
// a thread writes is made room for before it starts, so that it never
// allocates.
struct Part {
  enum class Ended { kPartEnd, kMark, kEnd, kError };

  std::int64_t from = 0, to = 0;
  std::unique_ptr<char[]> buffer;
  std::vector<ProbedFile::Line> lines;
  std::vector<char> block;                 // the texts of `lines`
  std::size_t block_used = 0;
  std::vector<unsigned char> met;          // by the kept text's number
  Ended ended = Ended::kPartEnd;
  std::int64_t stop = 0;
  int error = 0;
  std::int64_t last_return = -1;
  std::int64_t first_beyond = -1;
};

struct Pass {
  int fd;
  const ProbeFilter& filter;
  std::size_t longest;
  std::size_t piece_bytes;
  std::int64_t offset_limit;

  // The bytes kept in front of each piece, from the last one: a line that
  // ends in this piece and may be kept starts there at the earliest, with
  // the CR before it and the LF that may follow that CR.
  std::size_t Carry() const { return longest + 2; }

  // Reads n bytes at `at` into `out`, as far as the file has them; the
  // count, or -errno.
  long ReadAt(char* out, std::size_t n, std::int64_t at) const {
    std::size_t got = 0;
    while (got < n) {
      ssize_t r = ::pread(fd, out + got, n - got, at + static_cast<std::int64_t>(got));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return -errno;
      if (r == 0) break;
      got += static_cast<std::size_t>(r);
    }
    return static_cast<long>(got);
  }

  static void Ends(Part& part, Part::Ended how, std::int64_t at, int error = 0) {
    part.ended = how;
    part.stop = at;
    part.error = error;
  }

  void Read(Part& part) const {
    char* buf = part.buffer.get();
    const std::size_t carry = Carry();
    // The bytes in front of the part, read first: the last CR among them
    // is where its first line begins. Their 0x1A, if any, is the previous
    // part's to find.
    std::int64_t base = part.from > static_cast<std::int64_t>(carry)
                            ? part.from - static_cast<std::int64_t>(carry)
                            : 0;
    const std::size_t ahead = static_cast<std::size_t>(part.from - base);
    long got = ReadAt(buf, ahead, base);
    if (got < 0) return Ends(part, Part::Ended::kError, base, static_cast<int>(-got));
    if (static_cast<std::size_t>(got) < ahead)
      return Ends(part, Part::Ended::kEnd, base + got);
    // The last CR met, as an index into the buffer: -1 when the part's
    // first line starts at the file's start, far below 0 when it starts
    // too long before the part to matter.
    constexpr std::ptrdiff_t kLongAgo = std::ptrdiff_t{-1} << 40;
    const void* cr = ahead > 0 ? ::memrchr(buf, kReturn, ahead) : nullptr;
    std::ptrdiff_t previous = cr != nullptr ? static_cast<const char*>(cr) - buf
                              : base == 0   ? -1
                                            : kLongAgo;
    std::size_t have = ahead;
    std::int64_t last_return = -1;
    for (;;) {
      const std::int64_t at = base + static_cast<std::int64_t>(have);
      if (at >= part.to) {
        Ends(part, Part::Ended::kPartEnd, part.to);
        break;
      }
      std::size_t want = piece_bytes;
      if (part.to - at < static_cast<std::int64_t>(want))
        want = static_cast<std::size_t>(part.to - at);
      ssize_t n;
      do {
        n = ::pread(fd, buf + have, want, at);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) {
        if (n == 0) {
          Ends(part, Part::Ended::kEnd, at);
        } else {
          Ends(part, Part::Ended::kError, at, errno);
        }
        break;
      }
      const std::size_t scan_from = have;
      have += static_cast<std::size_t>(n);
      // Marks are rare: one look for the first, and the CRs in front of it.
      const void* found_mark = std::memchr(buf + scan_from, kMark, have - scan_from);
      const std::size_t mark =
          found_mark != nullptr ? static_cast<const char*>(found_mark) - buf : have;
      for (std::size_t b = scan_from; b < mark; b += 64) {
        std::uint64_t bits = common::MaskOfBytes(buf + b, kReturn, kReturn);
        if (mark - b < 64) bits &= (std::uint64_t{1} << (mark - b)) - 1;
        while (bits != 0) {
          const std::size_t i = b + static_cast<std::size_t>(__builtin_ctzll(bits));
          bits &= bits - 1;
          std::ptrdiff_t start = previous + 1;
          previous = static_cast<std::ptrdiff_t>(i);
          if (start < 0) continue;
          // An LF right behind a CR belongs to that line end.
          const std::size_t s = static_cast<std::size_t>(start) +
                                (static_cast<std::size_t>(start) < i && buf[start] == '\n');
          if (i - s > longest) continue;
          std::string_view text(buf + s, i - s);
          if (filter.MayKeep(text)) Take(part, text, base + static_cast<std::int64_t>(s));
        }
      }
      if (previous >= 0) last_return = base + previous;
      if (mark < have) {
        Ends(part, Part::Ended::kMark, base + static_cast<std::int64_t>(mark));
        break;
      }
      const std::size_t keep = std::min(have, carry);
      std::memmove(buf, buf + have - keep, keep);
      base += static_cast<std::int64_t>(have - keep);
      previous -= static_cast<std::ptrdiff_t>(have - keep);
      if (previous < kLongAgo) previous = kLongAgo;
      have = keep;
    }
    part.last_return = last_return;
  }

  // A line that may be kept: kept, when it is, the first time its text is
  // met in the part.
  [[gnu::noinline]] void Take(Part& part, std::string_view text,
                              std::int64_t offset) const {
    const std::size_t number = filter.NumberOf(LineHash(text));
    if (number == filter.kept()) return;
    if (offset > offset_limit && part.first_beyond < 0) part.first_beyond = offset;
    if (part.met[number]) return;
    part.met[number] = 1;
    char* kept = part.block.data() + part.block_used;
    if (!text.empty()) std::memcpy(kept, text.data(), text.size());
    part.block_used += text.size();
    part.lines.push_back({offset, std::string_view(kept, text.size())});
  }
};

}  // namespace

ProbedFile ProbeInParts(int fd, std::int64_t size, const ProbeFilter& filter,
                        std::size_t longest, unsigned parts,
                        std::size_t piece_bytes, std::int64_t offset_limit) {
  const Pass pass{fd, filter, longest, std::max<std::size_t>(piece_bytes, 1),
                  offset_limit};
  parts = std::max(parts, 1u);
  std::vector<Part> each(parts);
  for (unsigned k = 0; k < parts; ++k) {
    Part& part = each[k];
    part.from = size / parts * k;
    part.to = k + 1 == parts ? kNoEnd : size / parts * (k + 1);
    // Room for a whole piece behind the carry, and for a 64-byte block
    // read past the last byte.
    part.buffer.reset(new char[pass.Carry() + pass.piece_bytes + 64]);
    part.lines.reserve(filter.kept());
    part.block.resize(filter.kept() * longest);
    part.met.assign(filter.kept(), 0);
  }

  // The helpers take no signal: those are the main thread's to answer.
  std::vector<std::thread> helpers;
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  try {
    helpers.reserve(parts);
    for (unsigned k = 0; k < parts; ++k)
      helpers.emplace_back([&pass, &part = each[k]] { pass.Read(part); });
  } catch (...) {
    // No thread to be had: the main thread reads what is left.
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  for (std::size_t k = helpers.size(); k < parts; ++k) pass.Read(each[k]);
  for (std::thread& helper : helpers) helper.join();

  ProbedFile found;
  for (Part& part : each) {
    found.lines.insert(found.lines.end(), part.lines.begin(), part.lines.end());
    found.blocks.push_back(std::move(part.block));
    if (found.first_beyond < 0) found.first_beyond = part.first_beyond;
    if (part.last_return >= 0) found.last_return = part.last_return;
    if (part.ended != Part::Ended::kPartEnd) {
      found.stop = part.stop;
      found.error = part.error;
      break;
    }
  }
  return found;
}

}  // namespace scanner
