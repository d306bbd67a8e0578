// wildcard.cc: DOS wildcard matching, one name part at a time.
#include "launcher/wildcard.h"

#include <cstddef>

#include "common/text.h"

namespace launcher {
namespace {

// Splits at the last dot; the dot itself belongs to neither part.
void SplitAtLastDot(std::string_view text, std::string_view* base,
                    std::string_view* extension) {
  std::size_t dot = text.rfind('.');
  if (dot == std::string_view::npos) {
    *base = text;
    *extension = {};
  } else {
    *base = text.substr(0, dot);
    *extension = text.substr(dot + 1);
  }
}

// Matches one part. The usual scan with a return point after the last "*"
// seen: when the rest of the name fails, that "*" takes one character more.
// Runs in time proportional to the lengths multiplied, whatever the pattern.
bool PartMatches(std::string_view pattern, std::string_view name) {
  std::size_t p = 0, n = 0;
  std::size_t star = std::string_view::npos, star_name = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_name = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' ||
                common::UpperAscii(pattern[p]) == common::UpperAscii(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++star_name;
    } else {
      return false;
    }
  }
  // The name has run out: what is left must match blanks, which only "*"
  // and "?" do.
  while (p < pattern.size() && (pattern[p] == '*' || pattern[p] == '?')) ++p;
  return p == pattern.size();
}

}  // namespace

bool WildcardMatches(std::string_view pattern, std::string_view name) {
  std::string_view pattern_base, pattern_extension, name_base, name_extension;
  SplitAtLastDot(pattern, &pattern_base, &pattern_extension);
  SplitAtLastDot(name, &name_base, &name_extension);
  return PartMatches(pattern_base, name_base) &&
         PartMatches(pattern_extension, name_extension);
}

PatternPlace SplitPatternPlace(std::string_view pattern) {
  std::size_t slash = pattern.rfind('/');
  if (slash == std::string_view::npos) return {".", pattern};
  // "/NAME" searches the root, not the empty directory name.
  std::string_view directory =
      slash == 0 ? pattern.substr(0, 1) : pattern.substr(0, slash);
  return {directory, pattern.substr(slash + 1)};
}

}  // namespace launcher
