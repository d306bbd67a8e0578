// byte_cache.h: the bytes of lines the index has confirmed or appended,
// kept so that a later hit needs no read of the file.
#ifndef SCANNER_BYTE_CACHE_H_
#define SCANNER_BYTE_CACHE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace scanner {

// Blocks that are added one at a time, up to a limit, so that bytes kept
// never move.
class ByteCache {
 public:
  static constexpr std::uint64_t kFull = ~std::uint64_t{0};

  explicit ByteCache(std::size_t max_bytes) : max_bytes_(max_bytes) {}

  // Keeps the bytes; where they are, or kFull when there is no room.
  std::uint64_t Keep(std::string_view text) {
    if (blocks_.empty() || used_ + text.size() > kBlock) {
      if ((blocks_.size() + 1) * kBlock > max_bytes_) return kFull;
      blocks_.emplace_back(new char[kBlock]);
      used_ = 0;
    }
    std::uint64_t where = (blocks_.size() - 1) * kBlock + used_;
    if (!text.empty()) std::memcpy(blocks_.back().get() + used_, text.data(), text.size());
    used_ += text.size();
    return where;
  }
  const char* At(std::uint64_t where) const {
    return blocks_[where / kBlock].get() + where % kBlock;
  }
  std::size_t Bytes() const { return blocks_.size() * kBlock; }

 private:
  static constexpr std::size_t kBlock = 1u << 16;
  std::size_t max_bytes_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t used_ = 0;  // bytes in use in the last block
};

}  // namespace scanner

#endif  // SCANNER_BYTE_CACHE_H_
