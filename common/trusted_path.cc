// trusted_path.cc: a path resolved one name at a time, each directory held
// open, so that no link can be swapped in between the check and the use.
#include "common/trusted_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>

namespace common {
namespace {

constexpr int kMaxLinks = 40;  // as the kernel allows before ELOOP
constexpr long kProcSuperMagic = 0x9fa0;

bool OnProcFs(int directory) {
  struct statfs fs {};
  return ::fstatfs(directory, &fs) == 0 && fs.f_type == kProcSuperMagic;
}

UniqueFd OpenDirectory(int at, const char* name, int follow) {
  return UniqueFd(
      ::openat(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC | follow));
}

// The target of the link `name` in `directory`; empty on failure.
std::string ReadLink(int directory, const char* name) {
  std::string target(PATH_MAX, '\0');
  ssize_t n = ::readlinkat(directory, name, target.data(), target.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return {};
  target.resize(static_cast<std::size_t>(n));
  return target;
}

// Follows the link `name` in `*dir`, whose lstat is `st`, when it is
// trusted: the rest of the path becomes its target, read from `*dir` (or
// from "/"). A link of the kernel's own is not read: on the last name it is
// kept for opening, on the way the directory it leads to is opened. False
// when the walk ends here, with `place` saying why.
bool FollowLink(UniqueFd& dir, const std::string& name, const struct stat& st,
                bool last, std::string* pending, std::size_t* pos,
                TrustedPlace* place) {
  struct stat dir_st {};
  if (::fstat(dir.get(), &dir_st) != 0) {
    place->error = errno;
    return false;
  }
  if (!LinkIsTrusted(st.st_uid, dir_st.st_uid)) {
    place->refused = true;
    return false;
  }
  if (last) place->through_link = true;
  if (OnProcFs(dir.get())) {
    if (last) {
      place->kernel_link = true;
      return true;
    }
    dir = OpenDirectory(dir.get(), name.c_str(), 0);
    if (!dir.valid()) place->error = errno;
    return dir.valid();
  }
  std::string target = ReadLink(dir.get(), name.c_str());
  if (target.empty()) {
    place->error = errno != 0 ? errno : ENOENT;
    return false;
  }
  *pending = target + pending->substr(*pos);
  *pos = 0;
  if (target[0] == '/') dir = OpenDirectory(AT_FDCWD, "/", 0);
  if (!dir.valid()) place->error = errno;
  return dir.valid();
}

}  // namespace

bool OwnedByUserOrRoot(uid_t owner) {
  return owner == ::geteuid() || owner == 0;
}

bool LinkIsTrusted(uid_t link_owner, uid_t directory_owner) {
  return OwnedByUserOrRoot(link_owner) || link_owner == directory_owner;
}

TrustedPlace ResolveTrusted(std::string_view path) {
  TrustedPlace place;
  if (path.empty()) {
    place.error = ENOENT;
    return place;
  }
  std::string pending(path);
  std::size_t pos = 0;
  UniqueFd dir = OpenDirectory(AT_FDCWD, pending[0] == '/' ? "/" : ".", 0);
  int links = 0;
  while (dir.valid()) {
    pos = pending.find_first_not_of('/', pos);
    if (pos == std::string::npos) {  // "/" or a path ending in '/'
      // Filled, not copied: g++ 12 at -O3 warns (-Wrestrict) on the copy.
      place.name.assign(1, '.');
      place.directory = std::move(dir);
      return place;
    }
    std::size_t end = pending.find('/', pos);
    std::string name = pending.substr(pos, end - pos);
    pos = end == std::string::npos ? pending.size() : end;
    bool last = pending.find_first_not_of('/', pos) == std::string::npos;
    struct stat st {};
    bool exists =
        ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && (errno != ENOENT || !last)) {
      place.error = errno;
      return place;
    }
    if (exists && S_ISLNK(st.st_mode)) {
      if (!FollowLink(dir, name, st, last, &pending, &pos, &place)) {
        return place;
      }
      if (!place.kernel_link) {
        if (++links > kMaxLinks) {
          place.error = ELOOP;
          return place;
        }
        continue;
      }
    }
    if (last) {
      place.name = std::move(name);
      place.directory = std::move(dir);
      return place;
    }
    dir = OpenDirectory(dir.get(), name.c_str(), O_NOFOLLOW);
  }
  place.error = errno;
  return place;
}

UniqueFd OpenTrusted(std::string_view path, int flags, int* error,
                     bool* refused, mode_t mode) {
  *refused = false;
  for (int tries = 0; tries < 8; ++tries) {
    TrustedPlace place = ResolveTrusted(path);
    *error = place.error;
    if (place.refused) {
      *refused = true;
      *error = EACCES;
      return UniqueFd();
    }
    if (place.error != 0) return UniqueFd();
    int follow = place.kernel_link ? 0 : O_NOFOLLOW;
    UniqueFd fd(::openat(place.directory.get(), place.name.c_str(),
                         flags | O_CLOEXEC | follow, mode));
    // A link put there since the name was looked at: look again. Opened
    // with O_PATH, such a link is opened as itself rather than refused.
    struct stat st {};
    bool link_opened = fd.valid() && (flags & O_PATH) != 0 &&
                       !place.kernel_link && ::fstat(fd.get(), &st) == 0 &&
                       S_ISLNK(st.st_mode);
    if (fd.valid() && !link_opened) return fd;
    *error = link_opened ? ELOOP : errno;
    if (*error != ELOOP || place.kernel_link) return UniqueFd();
  }
  return UniqueFd();
}

}  // namespace common
