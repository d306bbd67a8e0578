// tag_rule.h: the tag line rule, the one definition that the scan's line
// by line pass and its skip over plain lines both follow.
#ifndef SCANNER_TAG_RULE_H_
#define SCANNER_TAG_RULE_H_

#include <cstddef>
#include <string_view>

namespace scanner {

// A line is a tag line when its first kTagDots start at one of its first
// kTagDotsLatest + 1 bytes; its record is its first kTagTextBytes bytes.
inline constexpr std::string_view kTagDots = "...";
inline constexpr std::size_t kTagDotsLatest = 1;
inline constexpr std::size_t kTagTextBytes = 80;

constexpr bool IsTagLine(std::string_view line) {
  for (std::size_t k = 0; k <= kTagDotsLatest && k < line.size(); ++k) {
    if (line.substr(k, kTagDots.size()) == kTagDots) return true;
  }
  return false;
}

}  // namespace scanner

#endif  // SCANNER_TAG_RULE_H_
