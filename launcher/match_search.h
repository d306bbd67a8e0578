// match_search.h: the directory search of the launcher, one match at a time.
#ifndef LAUNCHER_MATCH_SEARCH_H_
#define LAUNCHER_MATCH_SEARCH_H_

#include <dirent.h>

#include <string>
#include <string_view>

namespace launcher {

// The ordinary files of one directory whose names match a DOS pattern, in
// the order the directory itself gives them. Ordinary files are regular
// files and symbolic links to them, read-only ones included; names that
// begin with a dot are hidden, and directories, FIFOs, sockets, devices,
// dangling links and links of other users (see common/trusted_path.h) are
// never found. Holds only the open directory, so the
// memory it takes does not grow with the directory.
class MatchSearch {
 public:
  // Searches the directory named in front of the pattern, or the current
  // one. A directory that cannot be opened gives a search without matches.
  explicit MatchSearch(std::string_view pattern);
  ~MatchSearch();
  MatchSearch(const MatchSearch&) = delete;
  MatchSearch& operator=(const MatchSearch&) = delete;

  // The bare name of the next match, or nullptr when there is none left
  // or the directory cannot be read further. The name stays valid until
  // the next call.
  const char* Next();

 private:
  DIR* directory_ = nullptr;
  std::string name_pattern_;
  std::string directory_path_;  // as the pattern names it
};

}  // namespace launcher

#endif  // LAUNCHER_MATCH_SEARCH_H_
