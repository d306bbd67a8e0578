// probe_parts.cc: the probing pass: the lines of each chunk the filter
// keeps, found by the reading threads, put together in the file's order.
#include "scanner/probe_parts.h"

#include <cstring>

#include "common/source_number.h"
#include "scanner/line_hash.h"

MOVRI_SOURCE_NUMBER(16);

namespace scanner {
namespace {

// What a thread kept: the first line of each text kept among its chunks,
// which come to it in the file's order. Room for it all is made before
// the threads start, so that they never allocate.
struct Kept {
  std::vector<PartsRead::Line> lines;
  std::vector<char> block;  // the texts of `lines`
  std::vector<unsigned char> met;  // by the kept text's number
};

}  // namespace

PartsRead ProbeInParts(int fd, std::int64_t size, const ProbeFilter& filter, std::size_t longest,
                       unsigned threads, std::size_t chunk_bytes) {
  threads = std::max(threads, 1u);
  std::vector<Kept> each(threads);
  for (Kept& kept : each) {
    kept.lines.reserve(filter.kept());
    kept.block.resize(filter.kept() * longest);
    kept.met.assign(filter.kept(), 0);
  }
  PartsRead found = ReadInChunks(
      fd, size, std::max<std::size_t>(chunk_bytes, 1), longest + 2, threads,
      [&](unsigned k, const char* bytes, std::size_t front, std::size_t count, std::int64_t at) {
        Kept& kept = each[k];
        return TakeChunkLines(bytes, front, count, at, longest, [&](std::string_view text, std::int64_t offset) {
          if (!filter.MayKeep(text)) return;
          const std::size_t number = filter.NumberOf(LineHash(text));
          if (number == filter.kept() || std::exchange(kept.met[number], 1)) return;
          char* to = kept.block.data() + kept.lines.size() * longest;
          if (!text.empty()) std::memcpy(to, text.data(), text.size());
          kept.lines.push_back({offset, std::string_view(to, text.size())});
        });
      });
  // In the file's order, in front of the stop, the first of each text:
  // the index keeps one.
  for (Kept& kept : each) {
    for (const PartsRead::Line& line : kept.lines) {
      if (line.offset < found.stop) found.lines.push_back(line);
    }
    found.blocks.push_back(std::move(kept.block));
  }
  std::sort(found.lines.begin(), found.lines.end(),
            [](const PartsRead::Line& a, const PartsRead::Line& b) { return a.offset < b.offset; });
  std::vector<unsigned char> met(filter.kept(), 0);
  std::erase_if(found.lines, [&](const PartsRead::Line& line) {
    return std::exchange(met[filter.NumberOf(LineHash(line.text))], 1) != 0;
  });
  return found;
}

}  // namespace scanner
