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
  // one. A directory that cannot be opened, or that another user's link
  // stands on the way to, gives a search without matches.
  explicit MatchSearch(std::string_view pattern);
  ~MatchSearch();
  MatchSearch(const MatchSearch&) = delete;
  MatchSearch& operator=(const MatchSearch&) = delete;

  // The bare name of the next match, or nullptr when there is none left
  // or the directory cannot be read further. The name stays valid until
  // the next call.
  const char* Next();

  // The match `name` as the scanner is to be given it: behind the directory
  // as the pattern writes it ("sub/" of "sub/*.JDT"), or bare when the
  // pattern names none.
  std::string PathOf(const char* name) const;

 private:
  DIR* directory_ = nullptr;
  std::string name_pattern_;
  std::string prefix_;  // the pattern up to its last "/", that included
};

}  // namespace launcher

#endif  // LAUNCHER_MATCH_SEARCH_H_
