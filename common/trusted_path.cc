// trusted_path.cc: a path resolved one name at a time, each name opened once
// and each directory held open, so that no link can be swapped in between
// the check and the use.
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

// The target of the link held open as `link`; empty on failure. Read from
// the descriptor whose owner was checked, not by name again, so that no
// other link can be swapped in between the look and the read.
std::string ReadLink(int link) {
  std::string target(PATH_MAX, '\0');
  ssize_t n = ::readlinkat(link, "", target.data(), target.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return {};
  target.resize(static_cast<std::size_t>(n));
  return target;
}

// Follows the link `name` in `*dir`, held open as `link` and whose fstat is
// `st`, when it is trusted: the rest of the path becomes its target, read
// from `link` (and resolved from `*dir`, or from "/"). A link of the
// kernel's own is not read: on the last name it is kept for opening, on
// the way the directory it leads to is opened. False when the walk ends
// here, with `place` saying why.
bool FollowLink(UniqueFd& dir, const std::string& name, int link,
                const struct stat& st, bool last, std::string* pending,
                std::size_t* pos, TrustedPlace* place) {
  if (!LinkIsTrusted(st.st_uid)) {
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
  std::string target = ReadLink(link);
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

// The name of `pending` that starts at `*pos` (past any '/'), which moves
// behind it; `*last` tells whether only slashes, or nothing, follow it.
std::string NextName(const std::string& pending, std::size_t* pos, bool* last) {
  std::size_t end = pending.find('/', *pos);
  std::string name = pending.substr(*pos, end - *pos);
  *pos = end == std::string::npos ? pending.size() : end;
  *last = pending.find_first_not_of('/', *pos) == std::string::npos;
  return name;
}

// Ends the walk at `name` in `dir`.
void Settle(TrustedPlace& place, UniqueFd& dir, std::string name) {
  place.name = std::move(name);
  place.directory = std::move(dir);
}

}  // namespace

bool OwnedByUserOrRoot(uid_t owner) {
  return owner == ::geteuid() || owner == 0;
}

bool LinkIsTrusted(uid_t link_owner) { return OwnedByUserOrRoot(link_owner); }

bool SharedHardLink(int directory, const struct stat& file) {
  if (file.st_nlink <= 1) return false;
  struct stat dir_st {};
  // A directory that cannot be looked at is taken as shared.
  if (::fstat(directory, &dir_st) != 0) return true;
  return (dir_st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

TrustedPlace ResolveTrusted(std::string_view path, int start) {
  TrustedPlace place;
  if (path.empty()) {
    place.error = ENOENT;
    return place;
  }
  std::string pending(path);
  std::size_t pos = 0;
  UniqueFd dir = OpenDirectory(pending[0] == '/' ? AT_FDCWD : start,
                               pending[0] == '/' ? "/" : ".", 0);
  int links = 0;
  while (dir.valid()) {
    pos = pending.find_first_not_of('/', pos);
    if (pos == std::string::npos) {  // "/" or a path ending in '/'
      // Filled, not copied: g++ 12 at -O3 warns (-Wrestrict) on the copy.
      Settle(place, dir, std::string(1, '.'));
      return place;
    }
    bool last = false;
    std::string name = NextName(pending, &pos, &last);
    // Each name is opened once, as itself, and everything decided about it
    // comes from that descriptor: what it is, whose it is, where it leads.
    UniqueFd node(::openat(dir.get(), name.c_str(),
                           O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!node.valid() || ::fstat(node.get(), &st) != 0) {
      if (errno == ENOENT && last) {  // what may be created
        Settle(place, dir, std::move(name));
        return place;
      }
      place.error = errno;
      return place;
    }
    if (S_ISLNK(st.st_mode)) {
      if (!FollowLink(dir, name, node.get(), st, last, &pending, &pos,
                      &place))
        return place;
      if (!place.kernel_link) {
        if (++links > kMaxLinks) {
          place.error = ELOOP;
          return place;
        }
        continue;
      }
    }
    if (last) {
      if (!place.kernel_link) place.node = std::move(node);
      Settle(place, dir, std::move(name));
      return place;
    }
    if (!S_ISDIR(st.st_mode)) {
      place.error = ENOTDIR;
      return place;
    }
    dir = std::move(node);  // the directory that was looked at, held open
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
    // Opened as itself already: what was looked at is what is handed back.
    if (flags == O_PATH && place.node.valid()) return std::move(place.node);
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
