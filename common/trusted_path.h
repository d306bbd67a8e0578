// trusted_path.h: following a path only through symbolic links that someone
// who may choose where it leads has made.
//
// In a directory that others may write, anyone can plant a link named like a
// message or like the collection that leads to a file of the user's. A link is
// followed only when it belongs to the user who runs the program or to root,
// in every directory, for every link on the way. Not even the owner of the
// directory a link stands in is trusted: root running a program in a user's
// directory must not go where that user's links choose.
#ifndef COMMON_TRUSTED_PATH_H_
#define COMMON_TRUSTED_PATH_H_

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

#include "common/unique_fd.h"

namespace common {

// Where a path leads once its trusted links are followed: the directory its
// last name stands in, and that name, which is no symbolic link (or names
// nothing yet, or is a link of the kernel's own, such as /proc/self/fd/0).
struct TrustedPlace {
  UniqueFd directory;  // O_PATH; valid when error is 0 and refused is false
  std::string name;
  bool refused = false;  // a link of someone else's stands on the way
  int error = 0;         // a step failed with this errno (ENOENT, ELOOP, ...)
  // The last name was reached through a link (the path's own last name is
  // one): a caller that must not create where a link points can tell.
  bool through_link = false;
  // `name` is a link of the kernel's own (/proc/self/fd/N and the like),
  // which stands for an open file and is opened by following it.
  bool kernel_link = false;
  // O_PATH: what `name` was when it was looked at, when it exists and is no
  // link of the kernel's own; fstat it rather than look at the name again.
  UniqueFd node;
};

// Follows `path` one name at a time, each name opened once and each
// directory held open, so that what was checked is what is used. A
// relative path starts in `start` (a directory's descriptor), by default
// the current directory. A last name that does not exist is no error:
// `name` then names what may be created in `directory`.
TrustedPlace ResolveTrusted(std::string_view path, int start = AT_FDCWD);

// Opens `path` with `flags` (O_CLOEXEC and O_NOFOLLOW are added) after
// following only trusted links. On failure the result is not valid, *error
// holds the errno and *refused tells a refused link apart.
UniqueFd OpenTrusted(std::string_view path, int flags, int* error,
                     bool* refused, mode_t mode = 0644);

// Whether a file owned by `owner` is the user's own or root's: what a FIFO
// to be read or a program to be run must be, in a directory others share.
bool OwnedByUserOrRoot(uid_t owner);

// Whether a link owned by `link_owner` may be followed by this process.
bool LinkIsTrusted(uid_t link_owner);

// Whether `file`, open in `directory`, is a file with more than one name
// standing in a directory that others (its group, or everyone) may write:
// there anyone could have linked a file of the user's under a name the
// program uses, and it is not to be written.
bool SharedHardLink(int directory, const struct stat& file);

}  // namespace common

#endif  // COMMON_TRUSTED_PATH_H_
