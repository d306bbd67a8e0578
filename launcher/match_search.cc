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
// dangling link fails. The name is looked up once, from the directory held
// open, and only what that look found is judged: a FIFO is never opened.
bool IsOrdinaryFile(int directory_fd, const char* name) {
  common::TrustedPlace place = common::ResolveTrusted(name, directory_fd);
  if (place.refused || place.error != 0) return false;
  struct stat info;
  if (place.node.valid()) {
    return ::fstat(place.node.get(), &info) == 0 && S_ISREG(info.st_mode);
  }
  return place.kernel_link &&
         ::fstatat(place.directory.get(), place.name.c_str(), &info, 0) == 0 &&
         S_ISREG(info.st_mode);
}

}  // namespace

MatchSearch::MatchSearch(std::string_view pattern) {
  PatternPlace place = SplitPatternPlace(pattern);
  name_pattern_ = std::string(place.name_pattern);
  const std::size_t slash = pattern.rfind('/');
  if (slash != std::string_view::npos) prefix_ = pattern.substr(0, slash + 1);
  // The directory is reached as any other path is, through the user's and
  // root's links only: another user's link could show the names of a
  // private directory of the user's. Close-on-exec, so that the scanner
  // runs started meanwhile do not inherit it.
  int error = 0;
  bool refused = false;
  common::UniqueFd fd = common::OpenTrusted(
      place.directory, O_RDONLY | O_DIRECTORY, &error, &refused);
  if (!fd.valid()) return;
  directory_ = ::fdopendir(fd.get());
  if (directory_ != nullptr) fd.Release();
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

std::string MatchSearch::PathOf(const char* name) const {
  return prefix_ + name;
}

}  // namespace launcher
