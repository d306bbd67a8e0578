// probe_parts.cc: the parts of a probing pass, each read and looked
// through on its own, and what they found put together in the file's order.
#include "scanner/probe_parts.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "scanner/file_part.h"
#include "common/part_threads.h"
#include "scanner/line_hash.h"

namespace scanner {
namespace {

// One part: what its thread found. Everything it writes is made room for
// before it starts, so that it never allocates.
struct Part {
  std::int64_t from = 0, to = 0;
  std::unique_ptr<char[]> buffer;
  std::vector<PartsRead::Line> lines;
  std::vector<char> block;         // the texts of `lines`
  std::size_t block_used = 0;
  std::vector<unsigned char> met;  // by the kept text's number
  PartEnd end;
};

}  // namespace

PartsRead ProbeInParts(int fd, std::int64_t size, const ProbeFilter& filter,
                       std::size_t longest, unsigned parts, std::size_t piece_bytes) {
  piece_bytes = std::max<std::size_t>(piece_bytes, 1);
  parts = std::max(parts, 1u);
  std::vector<Part> each(parts);
  for (unsigned k = 0; k < parts; ++k) {
    Part& part = each[k];
    part.from = size / parts * k;
    part.to = k + 1 == parts ? kToTheEnd : size / parts * (k + 1);
    part.buffer.reset(new char[PartBufferBytes(longest, piece_bytes)]);
    part.lines.reserve(filter.kept());
    part.block.resize(filter.kept() * longest);
    part.met.assign(filter.kept(), 0);
  }
  common::RunPartThreads(parts, common::CallerPart::kNone, [&](unsigned k) {
    Part& part = each[k];
    part.end = ReadPart(
        fd, part.from, part.to, longest, piece_bytes, part.buffer.get(),
        [&](std::string_view text, std::int64_t offset, std::int64_t) {
          if (!filter.MayKeep(text)) return;
          const std::size_t number = filter.NumberOf(LineHash(text));
          if (number == filter.kept()) return;
          // Only the first of each text: the index keeps one.
          if (part.met[number]) return;
          part.met[number] = 1;
          char* kept = part.block.data() + part.block_used;
          if (!text.empty()) std::memcpy(kept, text.data(), text.size());
          part.block_used += text.size();
          part.lines.push_back({offset, std::string_view(kept, text.size())});
        });
  });

  PartsRead found;
  for (Part& part : each) {
    found.lines.insert(found.lines.end(), part.lines.begin(), part.lines.end());
    found.blocks.push_back(std::move(part.block));
    if (!found.TakeEnd(part.end)) break;
  }
  return found;
}

}  // namespace scanner
