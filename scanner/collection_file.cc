// collection_file.cc: the collection file as one open, locked descriptor.
#include "scanner/collection_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <source_location>
#include <sstream>
#include <vector>

#include "common/failure.h"
#include "common/io.h"
#include "common/source_number.h"
#include "common/terminal.h"
#include "common/text.h"
#include "common/text_file.h"
#include "common/trusted_path.h"
#include "scanner/banner.h"

MOVRI_SOURCE_NUMBER(12);

namespace scanner {
namespace {

using common::UniqueFd;

// How often opening and locking starts over when the name was taken away
// or given to another file between opening it and holding the lock.
constexpr int kLockAttempts = 16;

// After this long waiting for the lock, the run says who holds it.
constexpr auto kAnnounceAfter = std::chrono::seconds(1);

[[noreturn]] void FailWith(
    int error, const std::string& name,
    std::source_location where = std::source_location::current()) {
  common::Fail(common::FailureNumberFor(error, name), where);
}

// The heading as one block of bytes.
std::string HeadingBytes() {
  std::string heading;
  for (const common::ScreenText& line : common::BannerLines(kScannerBanner)) {
    heading += line.view();
    heading += "\r\n";
  }
  return heading;
}

// True when the error says the file system has no flock().
bool FlockUnsupported(int error) {
  return error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS ||
         error == EINVAL || error == ENOLCK;
}

// True when the error says that no second name can be given to a file
// here: no /proc to name an unnamed file by, or a file system without
// links.
bool NoLinksHere(int error) {
  return error == ENOENT || error == EPERM || error == EOPNOTSUPP ||
         error == EXDEV || error == EMLINK || error == ENOSYS;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The file as /proc/locks and /proc/PID/fdinfo name it: "MM:mm:inode".
std::string LockFileId(const struct stat& st) {
  char file[64];
  std::snprintf(file, sizeof file, "%02x:%02x:%llu", major(st.st_dev),
                minor(st.st_dev), static_cast<unsigned long long>(st.st_ino));
  return file;
}

std::string ReadText(const std::string& path) {
  std::vector<unsigned char> bytes;
  if (!common::ReadWholeFile(path.c_str(), &bytes)) return "";
  return std::string(bytes.begin(), bytes.end());
}

// The process /proc/locks names as the holder of a lock on `file`, or 0
// (none, or a lock taken through an open file description, which names
// no process). The process that took a lock is named, even after it left
// the lock to a child and ended.
long LockTaker(const std::string& file) {
  std::istringstream locks(ReadText("/proc/locks"));
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::vector<std::string> field;
    for (std::string f; fields >> f;) field.push_back(f);
    // "1: FLOCK ADVISORY WRITE 123 08:01:456 0 EOF"; a waiter has "->".
    if (field.size() < 6 || field[1] == "->" || field[5] != file) continue;
    long pid = std::strtol(field[4].c_str(), nullptr, 10);
    if (pid > 0) return pid;
  }
  return 0;
}

// True unless the process is seen ended, or seen holding no lock on
// `file` through any of its descriptors. Another user's descriptors cannot
// be looked at: a process of theirs that lives is taken at its word.
bool StillHolds(long pid, const std::string& file) {
  const std::string proc = "/proc/" + std::to_string(pid);
  // "PID (COMMAND) STATE ...": the state after the last ')'.
  const std::string stat = ReadText(proc + "/stat");
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  const char state = stat[close + 2];
  if (state == 'Z' || state == 'X') return false;
  DIR* fds = ::opendir((proc + "/fdinfo").c_str());
  if (fds == nullptr) return errno == EACCES;
  bool holds = false;
  while (const dirent* entry = ::readdir(fds)) {
    if (entry->d_name[0] == '.') continue;
    std::istringstream info(ReadText(proc + "/fdinfo/" + entry->d_name));
    for (std::string line; !holds && std::getline(info, line);) {
      // "lock:\t1: FLOCK ADVISORY WRITE 123 08:01:456 0 EOF", for the
      // locks held through this descriptor.
      holds = line.starts_with("lock:") && line.find(" -> ") == std::string::npos &&
              line.find(" " + file + " ") != std::string::npos;
    }
    if (holds) break;
  }
  ::closedir(fds);
  return holds;
}

// Who holds a lock on the file: "el proceso N (cmd)", "el proceso N", or
// empty where it cannot be told, or where the process the system names
// ended or holds the lock no more (a child it left the lock to holds it).
std::string LockHolder(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return "";
  const std::string file = LockFileId(st);
  const long pid = LockTaker(file);
  if (pid <= 0 || !StillHolds(pid, file)) return "";
  std::string holder = "el proceso " + std::to_string(pid);
  std::vector<unsigned char> comm;
  std::string comm_path = "/proc/" + std::to_string(pid) + "/comm";
  if (common::ReadWholeFile(comm_path.c_str(), &comm) && !comm.empty()) {
    // The command name is the holder's to choose: nothing of it may drive
    // the terminal.
    std::string shown;
    for (unsigned char c : comm) {
      if (c == '\n') break;
      shown += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    holder += " (" + shown + ")";
  }
  return holder;
}

// A name for a file of the heading's own in the collection's directory,
// before it is given the collection's name.
std::string TemporaryName(const std::string& leaf, int attempt) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, ".%d.%ld.%d", static_cast<int>(::getpid()),
                static_cast<long>(now.tv_nsec), attempt);
  return "." + leaf + suffix;
}

}  // namespace

FileIdentity FileIdentity::Of(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

bool FileIdentity::operator==(const FileIdentity& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         modified.tv_sec == other.modified.tv_sec &&
         modified.tv_nsec == other.modified.tv_nsec &&
         changed.tv_sec == other.changed.tv_sec &&
         changed.tv_nsec == other.changed.tv_nsec;
}

CollectionFile::CollectionFile(std::string name, LockWaiting waiting)
    : name_(std::move(name)), waiting_(std::move(waiting)) {}

void CollectionFile::OpenAndLock() {
  if (held()) return;
  for (int attempt = 1;; ++attempt) {
    if (TryOpenAndLock(attempt)) return;
    if (attempt == kLockAttempts) FailWith(EBUSY, name_);
  }
}

bool CollectionFile::TryOpenAndLock(int attempt) {
  common::TrustedPlace place = common::ResolveTrusted(name_);
  // Someone else's link: where it leads is theirs to choose.
  if (place.refused) FailWith(EACCES, name_);
  if (place.error != 0) FailWith(place.error, name_);
  const int dir = place.directory.get();
  const char* leaf = place.name.c_str();
  const int follow = place.kernel_link ? 0 : O_NOFOLLOW;
  // Not blocking, so that a FIFO of that name cannot hang the run; read and
  // write, as every merge ends in an append.
  UniqueFd fd(::openat(dir, leaf,
                       O_RDWR | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
                           follow));
  if (!fd.valid()) {
    int error = errno;
    if (error == ENOENT && !place.kernel_link) {
      // A link that leads nowhere: nothing is created where it points.
      if (place.through_link) FailWith(EACCES, name_);
      Create(dir, place.name);
      return false;  // open what is there now
    }
    // A link put there since the name was looked at: look again.
    if (error == ELOOP && !place.kernel_link && attempt < kLockAttempts)
      return false;
    FailWith(error, name_);
  }
  struct stat opened;
  if (::fstat(fd.get(), &opened) != 0) FailWith(errno, name_);
  // A FIFO, a device or a directory would hang, swallow or refuse what is
  // written; only a regular file will do, and not one with a second name in
  // a directory others may write (anyone's hard link to a file of the user's).
  if (!S_ISREG(opened.st_mode) || common::SharedHardLink(dir, opened))
    FailWith(EACCES, name_);
  WaitForLock(fd.get());
  // The lock counts only on the file the name still leads to: it may have
  // been taken away or given to another file while this run waited.
  struct stat now, named;
  if (::fstat(fd.get(), &now) != 0) FailWith(errno, name_);
  int look = place.kernel_link ? 0 : AT_SYMLINK_NOFOLLOW;
  if (::fstatat(dir, leaf, &named, look) != 0 || !SameFile(now, named))
    return false;  // closing lets its lock go
  fd_ = std::move(fd);
  device_ = now.st_dev;
  inode_ = now.st_ino;
  // Created empty by a run where no file could be named whole, or left
  // empty by hand: the heading comes first, whoever made it.
  HeadIfEmpty(now.st_size);
  return true;
}

std::int64_t CollectionFile::HeadIfEmpty(std::int64_t size) {
  if (size != 0) return size;
  const std::string heading = HeadingBytes();
  std::size_t written = 0;
  common::IoStatus status = common::WriteAll(fd_.get(), heading, &written);
  if (status) return static_cast<std::int64_t>(heading.size());
  if (written > 0 && ::ftruncate(fd_.get(), 0) != 0) {
    // Nothing more can be done; the failure below says why.
  }
  FailWith(status.error, name_);
}

// The heading goes into a file of its own, which is then given the name: no
// run ever sees the collection without its heading, and giving a name that
// exists already (as a file, a link or anything else) fails instead of
// replacing it or following it.
void CollectionFile::Create(int dir, const std::string& leaf) {
  const std::string heading = HeadingBytes();
  if (CreateUnnamed(dir, leaf, heading)) return;
  if (CreateUnderTemporaryName(dir, leaf, heading)) return;
  // No way to name a file whole here: created empty, exclusively (a file
  // that appeared meanwhile is never emptied, a link never followed). The
  // run that holds the lock and finds it empty writes the heading.
  UniqueFd made(::openat(dir, leaf.c_str(),
                         O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                         0666));
  if (!made.valid() && errno != EEXIST) FailWith(errno, name_);
}

bool CollectionFile::CreateUnnamed(int dir, const std::string& leaf,
                                   const std::string& heading) {
  int error = 0;
  UniqueFd unnamed = common::OpenUnnamedFile(".", &error, dir, /*fallback=*/false);
  if (!unnamed.valid()) {
    if (error != EOPNOTSUPP && error != EISDIR && error != EINVAL) FailWith(error, name_);
    return false;
  }
  // As a new file made by name would be: 0666 less the umask, read back by
  // setting it (no other thread of the run makes files).
  const mode_t umask = ::umask(0);
  ::umask(umask);
  if (::fchmod(unnamed.get(), 0666 & ~umask) != 0) FailWith(errno, name_);
  if (common::IoStatus s = common::WriteAll(unnamed.get(), heading); !s)
    FailWith(s.error, name_);
  // Named through /proc.
  std::string path = "/proc/self/fd/" + std::to_string(unnamed.get());
  if (::linkat(AT_FDCWD, path.c_str(), dir, leaf.c_str(), AT_SYMLINK_FOLLOW) == 0)
    return true;
  if (errno == EEXIST) return true;
  if (!NoLinksHere(errno)) FailWith(errno, name_);
  return false;
}

bool CollectionFile::CreateUnderTemporaryName(int dir, const std::string& leaf,
                                              const std::string& heading) {
  std::string temp;
  UniqueFd named;
  for (int attempt = 0; attempt < 100 && !named.valid(); ++attempt) {
    temp = TemporaryName(leaf, attempt);
    named.Reset(::openat(dir, temp.c_str(),
                         O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                         0666));
    if (!named.valid() && errno != EEXIST) FailWith(errno, name_);
  }
  if (!named.valid()) FailWith(EEXIST, name_);
  if (common::IoStatus s = common::WriteAll(named.get(), heading); !s) {
    ::unlinkat(dir, temp.c_str(), 0);
    FailWith(s.error, name_);
  }
  named.Reset();
  const int error = GiveName(dir, temp, leaf);
  if (error == 0) return true;
  ::unlinkat(dir, temp.c_str(), 0);
  if (error == EEXIST) return true;
  if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP && !NoLinksHere(error))
    FailWith(error, name_);
  return false;
}

int CollectionFile::GiveName(int dir, const std::string& temp, const std::string& leaf) {
  // Linked, or renamed where the file system has no links but can rename
  // without replacing.
  if (::linkat(dir, temp.c_str(), dir, leaf.c_str(), 0) == 0) {
    ::unlinkat(dir, temp.c_str(), 0);
    return 0;
  }
  int error = errno;
  if (NoLinksHere(error)) {
    if (::renameat2(dir, temp.c_str(), dir, leaf.c_str(), RENAME_NOREPLACE) == 0) return 0;
    error = errno;
  }
  return error;
}

int CollectionFile::TryLock(int fd) {
  if (record_lock_) {
    // Where the file system has no flock(): a record lock on the whole
    // file, through the descriptor itself, which closing other descriptors
    // of the file leaves alone.
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &whole) == 0 ? 0 : errno;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
  const int error = errno;
  if (!FlockUnsupported(error)) return error;
  record_lock_ = true;
  return TryLock(fd);
}

void CollectionFile::AnnounceHolder(int fd) {
  if (!waiting_.announce) return;
  // A holder that only just took the lock may not be listed yet.
  std::string holder = LockHolder(fd);
  for (int look = 0; holder.empty() && look < 3; ++look) {
    timespec again{0, 20'000'000};
    ::nanosleep(&again, nullptr);
    holder = LockHolder(fd);
  }
  waiting_.announce(holder);
}

void CollectionFile::WaitForLock(int fd) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  bool announced = false;
  long pause_ns = 500'000;
  constexpr long kLongestPause = 20'000'000;
  for (int error; (error = TryLock(fd)) != 0;) {
    if (common::BreakPending()) throw common::UserBreak{};
    // A lock call that keeps being interrupted is tried again after the
    // same pause as a lock held elsewhere, not at once for ever.
    if (error != EINTR) {
      if (error != EWOULDBLOCK && error != EAGAIN && error != EACCES)
        FailWith(error, name_);
      const auto waited = Clock::now() - start;
      if (!announced && waited >= kAnnounceAfter) {
        announced = true;
        AnnounceHolder(fd);
      }
      if (waiting_.limit.count() > 0 && waited >= waiting_.limit)
        common::Fail(common::kFailureLockViolation, std::source_location::current());
    }
    // A short sleep, longer each time up to a fiftieth of a second; a
    // Ctrl-C cuts it short and ends the wait.
    timespec pause{0, pause_ns};
    ::nanosleep(&pause, nullptr);
    if (common::BreakPending()) throw common::UserBreak{};
    pause_ns = std::min(pause_ns * 2, kLongestPause);
  }
  if (announced && waiting_.over) waiting_.over();
}

bool CollectionFile::FollowName(const FileIdentity& held) {
  struct stat named;
  auto leads_to_held = [&held](const struct stat& st) {
    return st.st_dev == held.device && st.st_ino == held.inode;
  };
  // A name with no directory in it that is the held file itself, not a
  // link, leads to it: one look at the name, where resolving it again
  // would cost an open, two looks and a close each batch, a quarter of a
  // dense scan's time.
  if (name_.find('/') == std::string::npos &&
      ::fstatat(AT_FDCWD, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(named.st_mode) && leads_to_held(named)) {
    return true;
  }
  common::TrustedPlace place = common::ResolveTrusted(name_);
  int look = place.kernel_link ? 0 : AT_SYMLINK_NOFOLLOW;
  if (!place.refused && place.error == 0 &&
      ::fstatat(place.directory.get(), place.name.c_str(), &named, look) == 0 &&
      leads_to_held(named)) {
    return true;
  }
  // Replaced (an editor's save, a rename over it) or taken away: the run
  // goes on with what the name leads to now, checked as at the start.
  Close();
  OpenAndLock();
  return false;
}

bool CollectionFile::LookAtName(FileIdentity* now) {
  struct stat named;
  // The name's look is a look at the file held when it leads to it.
  if (name_.find('/') == std::string::npos &&
      ::fstatat(AT_FDCWD, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(named.st_mode) && named.st_dev == device_ && named.st_ino == inode_) {
    *now = FileIdentity::Of(named);
    return true;
  }
  *now = IdentityNow();
  return FollowName(*now);
}

bool CollectionFile::NameLeadsToHeld(FileIdentity* now) const {
  struct stat named;
  if (::stat(name_.c_str(), &named) != 0 || named.st_dev != device_ || named.st_ino != inode_)
    return false;
  *now = IdentityNow();
  return true;
}

FileIdentity CollectionFile::IdentityNow() const {
  struct stat st;
  if (::fstat(fd_.get(), &st) != 0) FailWith(errno, name_);
  return FileIdentity::Of(st);
}

std::int64_t CollectionFile::SizeNow() const { return IdentityNow().size; }

std::int64_t CollectionFile::CutEndMark(FileIdentity* seen) {
  const FileIdentity now = IdentityNow();
  if (seen != nullptr) *seen = now;
  std::int64_t mark = -1;
  if (common::IoStatus s = common::EndMarkNearEnd(fd_.get(), now.size, &mark); !s)
    FailWith(s.error, name_);
  if (mark < 0) return now.size;
  if (::ftruncate(fd_.get(), mark) != 0) FailWith(errno, name_);
  return mark;
}

std::int64_t CollectionFile::Append(std::string_view bytes,
                                    std::span<const std::size_t> record_ends,
                                    std::int64_t planned_at) {
  const std::int64_t landed = WriteRecords(bytes, record_ends);
  if (landed != 0 || planned_at == 0) return landed;
  // The file was empty when the records went in: someone else emptied it
  // since this run looked. Where it holds these records only, they are
  // written again behind the heading, as an empty collection is headed
  // when a run starts.
  if (SizeNow() != static_cast<std::int64_t>(bytes.size())) return landed;
  if (::ftruncate(fd_.get(), 0) != 0) FailWith(errno, name_);
  HeadIfEmpty(0);
  return WriteRecords(bytes, record_ends);
}

std::int64_t CollectionFile::WriteRecords(std::string_view bytes,
                                          std::span<const std::size_t> record_ends) {
  std::size_t written = 0;
  common::IoStatus status = common::WriteAll(fd_.get(), bytes, &written);
  // Appending leaves the descriptor's offset behind what was written,
  // wherever the end of the file was by then.
  const off_t after = ::lseek(fd_.get(), 0, SEEK_CUR);
  if (after < 0) FailWith(errno, name_);
  const std::int64_t landed = after - static_cast<std::int64_t>(written);
  if (status) return landed;
  // Take back the part of a record that got in, so that none is left cut
  // short, and stop for the reason the system gave.
  std::size_t whole = 0;
  for (std::size_t end : record_ends) {
    if (end <= written) whole = end;
  }
  if (written > whole) {
    if (::ftruncate(fd_.get(), landed + static_cast<std::int64_t>(whole)) != 0) {
      // The failure below is what the user needs to hear.
    }
  }
  FailWith(status.error, name_);
}

void CollectionFile::Close() {
  if (!fd_.valid()) return;
  // Closing lets the lock go.
  if (fd_.Close() != 0 && errno != EINTR) FailWith(errno, name_);
}

}  // namespace scanner
