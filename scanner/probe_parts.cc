// probe_parts.cc: the probing pass: each chunk's lines that the filter
// keeps, found by the reading threads, put together in the file's order.
#include "scanner/probe_parts.h"

#include <algorithm>
#include <cstring>

#include "common/source_number.h"
#include "scanner/line_hash.h"

MOVRI_SOURCE_NUMBER(16);

namespace scanner {
namespace {

// What a thread found in the chunk in a slot. Room for everything is made
// before the threads start, so that they never allocate: a chunk gives
// each text kept once at most.
class ProbeLook final : public ReadAhead::Look {
 public:
  struct Found {
    std::vector<PartsRead::Line> lines;
    std::vector<char> block;  // the texts of `lines`
    std::vector<unsigned char> met;  // by the kept text's number
    PartEnd end;
  };
  ProbeLook(std::size_t slots, const ProbeFilter& filter, std::size_t longest)
      : filter_(filter), longest_(longest), found_(slots) {
    for (Found& f : found_) {
      f.lines.reserve(filter.kept());
      f.block.resize(filter.kept() * longest);
      f.met.resize(filter.kept());
    }
  }
  void Take(unsigned, std::size_t slot, const char* bytes, std::size_t front, std::size_t count,
            std::int64_t at) override {
    Found& f = found_[slot];
    f.lines.clear();
    std::fill(f.met.begin(), f.met.end(), 0);
    f.end = TakeChunkLines(bytes, front, count, at, longest_, [&](std::string_view text, std::int64_t offset) {
      if (!filter_.MayKeep(text)) return;
      const std::size_t number = filter_.NumberOf(LineHash(text));
      if (number == filter_.kept() || f.met[number]) return;
      f.met[number] = 1;
      char* kept = f.block.data() + f.lines.size() * longest_;
      if (!text.empty()) std::memcpy(kept, text.data(), text.size());
      f.lines.push_back({offset, std::string_view(kept, text.size())});
    });
  }
  const Found& of(std::size_t slot) const { return found_[slot]; }

 private:
  const ProbeFilter& filter_;
  const std::size_t longest_;
  std::vector<Found> found_;
};

}  // namespace

PartsRead ProbeInParts(int fd, const ProbeFilter& filter, std::size_t longest, unsigned threads,
                       std::size_t chunk_bytes) {
  ReadAhead::Options options{std::max<std::size_t>(chunk_bytes, 1), std::max(threads, 1u)};
  ProbeLook look(ReadAhead::SlotsFor(options.threads), filter, longest);
  options.look = &look;
  options.front = longest + 2;
  // Only the first line of each text: the index keeps one.
  std::vector<unsigned char> met(filter.kept(), 0);
  std::vector<char> block;
  std::vector<std::pair<std::int64_t, std::size_t>> kept;  // offset, and where in block
  PartsRead found = ReadInChunks(fd, options, [&](std::size_t slot) {
    const ProbeLook::Found& f = look.of(slot);
    for (const PartsRead::Line& line : f.lines) {
      const std::size_t number = filter.NumberOf(LineHash(line.text));
      if (std::exchange(met[number], 1)) continue;
      kept.push_back({line.offset, block.size()});
      block.insert(block.end(), line.text.begin(), line.text.end());
    }
    return f.end;
  });
  // The texts, now that their block no longer moves.
  for (std::size_t k = 0; k < kept.size(); ++k) {
    const std::size_t end = k + 1 < kept.size() ? kept[k + 1].second : block.size();
    found.lines.push_back({kept[k].first, std::string_view(block.data() + kept[k].second, end - kept[k].second)});
  }
  found.blocks.push_back(std::move(block));
  return found;
}

}  // namespace scanner
