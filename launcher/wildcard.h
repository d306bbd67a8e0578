// wildcard.h: DOS wildcard patterns matched against the names of a Linux
// directory.
#ifndef LAUNCHER_WILDCARD_H_
#define LAUNCHER_WILDCARD_H_

#include <string_view>

namespace launcher {

// True when the file name matches the DOS pattern. Pattern and name are
// each split at their last dot into a name part and an extension (no dot:
// an empty extension), and the parts are matched on their own, ASCII
// letters without regard to case. In a part, "*" stands for any run of
// characters and "?" for exactly one, except that "?" also matches nothing
// where the name part has run out, as a DOS name is padded with blanks:
// "A?.TXT" matches "A.TXT" and "AB.TXT". So "*.*" matches every name and
// "*" only the names without an extension.
bool WildcardMatches(std::string_view pattern, std::string_view name);

// A pattern taken apart at its last "/": the directory to search ("."
// when none is given) and the pattern for the names in it.
struct PatternPlace {
  std::string_view directory;
  std::string_view name_pattern;
};
PatternPlace SplitPatternPlace(std::string_view pattern);

}  // namespace launcher

#endif  // LAUNCHER_WILDCARD_H_
