// match_search.cc: a streaming directory search with DOS wildcards.
#include "launcher/match_search.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "common/trusted_path.h"
#include "launcher/wildcard.h"

namespace launcher {
namespace {

// A link counts as what it leads to, when every link on the way is one the
// user can trust (common::ResolveTrusted): another user's link could lead
// to a file of the user's that the scan would copy into the collection. A
// dangling link fails. Only inodes are looked at: a FIFO is never opened.
bool IsOrdinaryFile(int directory_fd, const std::string& directory,
                    const char* name) {
  struct stat info;
  if (::fstatat(directory_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return false;
  }
  if (!S_ISLNK(info.st_mode)) return S_ISREG(info.st_mode);
  common::TrustedPlace place = common::ResolveTrusted(directory + "/" + name);
  if (place.refused || place.error != 0) return false;
  int follow = place.kernel_link ? 0 : AT_SYMLINK_NOFOLLOW;
  return ::fstatat(place.directory.get(), place.name.c_str(), &info, follow) ==
             0 &&
         S_ISREG(info.st_mode);
}

}  // namespace

MatchSearch::MatchSearch(std::string_view pattern) {
  PatternPlace place = SplitPatternPlace(pattern);
  name_pattern_ = std::string(place.name_pattern);
  directory_path_ = std::string(place.directory);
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
    if (!IsOrdinaryFile(::dirfd(directory_), directory_path_, name)) continue;
    return name;
  }
  return nullptr;
}

}  // namespace launcher
