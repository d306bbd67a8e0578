// probe_parts.cc: the probing pass: the lines of each chunk the filter
// keeps, found by the reading threads, put together in the file's order.
#include "scanner/probe_parts.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/source_number.h"
#include "scanner/line_hash.h"

MOVRI_SOURCE_NUMBER(16);

namespace scanner {
namespace {

// Up to how many texts a pass looks for each where it may end, rather
// than splitting every line.
constexpr std::size_t kFewTexts = 4;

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
  auto keep = [&](Kept& kept, std::string_view text, std::int64_t offset) {
    char* to = kept.block.data() + kept.lines.size() * longest;
    if (!text.empty()) std::memcpy(to, text.data(), text.size());
    kept.lines.push_back({offset, std::string_view(to, text.size())});
  };
  // A few texts are looked for where they may end; more, or an empty one,
  // by splitting every line and passing most over by their first bytes.
  // A text holding a CR is never a line, and is not looked for.
  std::vector<std::string_view> sought;
  for (const std::string& text : filter.texts()) {
    if (text.find(common::kLineEnd) == std::string::npos) sought.push_back(text);
  }
  const bool few = sought.size() <= kFewTexts &&
                   std::none_of(sought.begin(), sought.end(), [](std::string_view t) { return t.empty(); });
  // Each thread's texts not found yet: its chunks come to it in the file's
  // order, so a text it found once is not looked for again.
  std::vector<std::vector<std::string_view>> left(threads, few ? sought : std::vector<std::string_view>());
  PartsRead found = ReadInChunks(
      fd, size, std::max<std::size_t>(chunk_bytes, 1), longest + 2, threads,
      [&](unsigned k, const char* bytes, std::size_t front, std::size_t count, std::int64_t at) {
        Kept& kept = each[k];
        if (few) {
          std::vector<std::string_view>& texts = left[k];
          std::size_t met = 0;
          const PartEnd end = FindChunkTexts(bytes, front, count, at, texts, [&](std::size_t t, std::int64_t offset) {
            keep(kept, texts[t], offset);
            ++met;
          });
          if (met > 0) {
            std::erase_if(texts, [&](std::string_view t) {
              return std::any_of(kept.lines.end() - static_cast<std::ptrdiff_t>(met), kept.lines.end(),
                                 [&](const PartsRead::Line& line) { return line.text == t; });
            });
          }
          return end;
        }
        return TakeChunkLines(bytes, front, count, at, longest, [&](std::string_view text, std::int64_t offset) {
          if (!filter.MayKeep(text)) return;
          const std::size_t number = filter.NumberOf(LineHash(text));
          if (number == filter.kept() || std::exchange(kept.met[number], 1)) return;
          keep(kept, text, offset);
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
