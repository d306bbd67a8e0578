// probe_filter.h: the few texts a probing pass over the collection looks
// for, and a quick way to pass over the lines that cannot be one of them.
#ifndef SCANNER_PROBE_FILTER_H_
#define SCANNER_PROBE_FILTER_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "scanner/line_hash.h"

namespace scanner {

class ProbeFilter {
 public:
  // Keeps these texts (those of at most `longest` bytes) and only them.
  void KeepOnly(std::span<const std::string_view> texts, std::size_t longest) {
    active_ = true;
    for (std::string_view text : texts) {
      if (text.size() > longest) continue;
      if (std::find(texts_.begin(), texts_.end(), text) == texts_.end()) texts_.emplace_back(text);
      kept_.push_back(LineHash(text));
      std::size_t bit = PrefixBit(text);
      prefix_bits_[bit / 64] |= std::uint64_t{1} << (bit % 64);
    }
    std::sort(kept_.begin(), kept_.end());
  }
  // True once KeepOnly is in force.
  bool active() const { return active_; }
  // True when a text of this hash is one of those kept.
  bool Keeps(std::uint64_t hash) const {
    return std::binary_search(kept_.begin(), kept_.end(), hash);
  }
  // How many texts are kept, and the number (below that) of the one of
  // this hash; kept() when none has it.
  std::size_t kept() const { return kept_.size(); }
  std::size_t NumberOf(std::uint64_t hash) const {
    auto at = std::lower_bound(kept_.begin(), kept_.end(), hash);
    return at != kept_.end() && *at == hash ? static_cast<std::size_t>(at - kept_.begin())
                                            : kept_.size();
  }
  // The texts kept, each once.
  const std::vector<std::string>& texts() const { return texts_; }
  // False for most texts not kept, by their length and first bytes, with
  // no hash.
  bool MayKeep(std::string_view text) const {
    std::size_t bit = PrefixBit(text);
    return (prefix_bits_[bit / 64] >> (bit % 64) & 1) != 0;
  }

 private:
  static std::size_t PrefixBit(std::string_view text) {
    std::uint64_t first = 0;
    if (text.size() >= 8) {
      std::memcpy(&first, text.data(), 8);
    } else {
      for (std::size_t k = 0; k < text.size(); ++k) {
        first |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[k]))
                 << (8 * k);
      }
    }
    return static_cast<std::size_t>(
        ((first ^ text.size()) * 0x9E3779B97F4A7C15ULL) >> 52);
  }

  bool active_ = false;
  std::vector<std::string> texts_;
  std::vector<std::uint64_t> kept_;     // the hashes of the texts kept, sorted
  std::uint64_t prefix_bits_[64] = {};  // PrefixBit of each text kept
};

}  // namespace scanner

#endif  // SCANNER_PROBE_FILTER_H_
