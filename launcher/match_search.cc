// match_search.cc: a streaming directory search with DOS wildcards.
#include "launcher/match_search.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "launcher/wildcard.h"

namespace launcher {
namespace {

// Follows a symbolic link, so a link counts as what it points to and a
// dangling one fails. Only the inode is looked at: a FIFO is never opened.
bool IsOrdinaryFile(int directory_fd, const char* name) {
  struct stat info;
  return ::fstatat(directory_fd, name, &info, 0) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

MatchSearch::MatchSearch(std::string_view pattern) {
  PatternPlace place = SplitPatternPlace(pattern);
  name_pattern_ = std::string(place.name_pattern);
  // Close-on-exec, so that the scanner runs started meanwhile do not
  // inherit the open directory.
  int fd = ::open(std::string(place.directory).c_str(),
                  O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  directory_ = ::fdopendir(fd);
  if (directory_ == nullptr) ::close(fd);
}

MatchSearch::~MatchSearch() {
  if (directory_ != nullptr) ::closedir(directory_);
}

const char* MatchSearch::Next() {
  if (directory_ == nullptr) return nullptr;
  // A read error ends the search like its end does: either way there is
  // no further match to hand over.
  while (const dirent* entry = ::readdir(directory_)) {
    const char* name = entry->d_name;
    if (name[0] == '.') continue;  // hidden, and "." and ".."
    if (!WildcardMatches(name_pattern_, name)) continue;
    if (!IsOrdinaryFile(::dirfd(directory_), name)) continue;
    return name;
  }
  return nullptr;
}

}  // namespace launcher
