// short_string.h: byte strings of a fixed capacity, as the programs' records
// and screens hold them.
#ifndef COMMON_SHORT_STRING_H_
#define COMMON_SHORT_STRING_H_

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace common {

// A byte string of at most kCapacity bytes (1 to 255). Assigning a longer
// value keeps its first kCapacity bytes. Two are equal when they hold the
// same bytes.
template <std::size_t kCapacity>
class ShortString {
  static_assert(kCapacity >= 1 && kCapacity <= 255);

 public:
  static constexpr std::size_t capacity() { return kCapacity; }

  ShortString() = default;
  ShortString(std::string_view text) { Assign(text); }  // NOLINT: implicit cut

  void Assign(std::string_view text) {
    length_ = text.size() < kCapacity ? text.size() : kCapacity;
    std::memcpy(bytes_, text.data(), length_);
  }
  // Appends as much of the text as still fits.
  void Append(std::string_view text) {
    std::size_t room = kCapacity - length_;
    std::size_t n = text.size() < room ? text.size() : room;
    std::memcpy(bytes_ + length_, text.data(), n);
    length_ += n;
  }

  std::size_t size() const { return length_; }
  bool empty() const { return length_ == 0; }
  const char* data() const { return bytes_; }
  char* data() { return bytes_; }
  // For readers that fill data() themselves. REQUIRES: n <= kCapacity.
  void SetSize(std::size_t n) { length_ = n; }

  std::string_view view() const { return {bytes_, length_}; }
  operator std::string_view() const { return view(); }  // NOLINT
  std::string str() const { return std::string(view()); }

  friend bool operator==(const ShortString& a, const ShortString& b) {
    return a.view() == b.view();
  }

 private:
  std::size_t length_ = 0;
  char bytes_[kCapacity];
};

// The capacities the programs use.
using LineText = ShortString<80>;     // lines of a scanned file, batch slots
using StoredText = ShortString<255>;  // lines read back from the collection
using ScreenText = ShortString<255>;  // texts put on the screen
using ClockText = ShortString<11>;    // hh:mm:ss.cc

}  // namespace common

#endif  // COMMON_SHORT_STRING_H_
