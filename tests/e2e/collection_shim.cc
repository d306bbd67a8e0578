// collection_shim.cc: preloaded into the scanner by tests, to give it the
// file systems and the timing the tests need, as real system-call results:
//   MOVRI_SHIM_NO_TMPFILE=1   open(O_TMPFILE) fails with EOPNOTSUPP
//   MOVRI_SHIM_NO_LINK=1      link() and linkat() fail with EPERM
//   MOVRI_SHIM_NO_RENAME=1    renameat2() fails with EINVAL
//   MOVRI_SHIM_PAUSE_MS=N     a pause of N ms after each exclusive create
//   MOVRI_SHIM_HOLD_DIR=D     after the first write to PESQUIN.TXT, creates
//                             D/written and waits until D/go exists
//   MOVRI_SHIM_HOLD_ON=E:N    with MOVRI_SHIM_HOLD_DIR, holds at the Nth
//                             event E on PESQUIN.TXT instead, creating
//                             D/held: E is after-write, before-write, or
//                             at-end (a read that finds the file's end)
//   MOVRI_SHIM_HOLD_TTY_DIR=D once D/arm exists, the next write to a
//                             terminal first creates D/held and waits until
//                             D/go exists
//   MOVRI_SHIM_HOLD_FG_DIR=D  once a terminal write has carried the bytes
//   MOVRI_SHIM_HOLD_FG_AFTER=HEX  given in hex, the next foreground tests on
//   MOVRI_SHIM_HOLD_FG_TIMES=N    a terminal (tcgetpgrp), N of them (1 when
//                             unset), each first create D/held.K and wait
//                             until D/go.K exists, K counting from 1
//   MOVRI_SHIM_HOLDS=D        holds the programs at chosen calls, one after
//   MOVRI_SHIM_HOLD_AT=P;P... the other: hold K is taken by the first call
//                             that fits point K once hold K-1 is released
//                             (in whichever process of the run makes it): it
//                             creates D/held.K holding its pid and waits,
//                             before the call, until D/release.K exists. A
//                             point is PROGRAM:CALL:NAME[:OFFSET]: the
//                             program's short name, "open", "read" (read
//                             and pread), "write", "fstatat" or "pipe2",
//                             and the file's last name ("*.JDT" for any
//                             ending so, "*" for any, a pipe's included);
//                             a read fits from OFFSET bytes into the file on.
//   MOVRI_SHIM_HELD_BYTES=N   the scanner holds the records of ended batches
//                             until they come to N bytes (0: writes each
//                             batch's as it ends and looks at the file before
//                             every batch)
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Puts wrappers in front of the C library's open, link, rename and write calls. A wrapper either
// fails at once with a chosen errno or forwards to the real function through Next, and the open
// and write wrappers may then hold the caller up. Switches are read from the environment at call
// time, where unset, empty and "0" all mean off. Added work after a real call is bracketed by
// saving and restoring errno, so the caller sees that call's own result.
bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

void PauseAfterCreate(int flags, int result) {
  // Both bits must be set and the create must have succeeded; the pause then falls between the
  // file's appearance and the caller's next step.
  if (result < 0 || (flags & (O_CREAT | O_EXCL)) != (O_CREAT | O_EXCL)) return;
  if (const char* ms = std::getenv("MOVRI_SHIM_PAUSE_MS")) {
    ::usleep(static_cast<useconds_t>(std::atoi(ms)) * 1000);
  }
}

// O_TMPFILE contains the O_DIRECTORY bit on Linux, so the whole mask is compared; a plain non-zero
// test would also match an ordinary directory open.
bool IsTmpfile(int flags) { return (flags & O_TMPFILE) == O_TMPFILE; }

// One point where a program is to be held (see the top of the file). The
// points are read once, as the library is loaded: a hold may be looked for
// in a signal handler's write, where nothing may be allocated.
struct HoldPoint {
  char program[64] = {};
  char call[16] = {};
  char name[256] = {};
  long long offset = 0;
};
constexpr int kMostHoldPoints = 32;
HoldPoint hold_points[kMostHoldPoints];
int hold_point_count = 0;
char holds_dir[1024] = {};

void CopyField(char* to, std::size_t room, const std::string& from) {
  std::snprintf(to, room, "%s", from.c_str());
}

__attribute__((constructor)) void ReadHoldPoints() {
  const char* dir = std::getenv("MOVRI_SHIM_HOLDS");
  const char* points = std::getenv("MOVRI_SHIM_HOLD_AT");
  if (dir == nullptr || points == nullptr) return;
  CopyField(holds_dir, sizeof holds_dir, dir);
  std::string all = points;
  std::size_t at = 0;
  while (at <= all.size() && hold_point_count < kMostHoldPoints) {
    std::size_t end = all.find(';', at);
    if (end == std::string::npos) end = all.size();
    std::string one = all.substr(at, end - at);
    at = end + 1;
    std::vector<std::string> fields;
    std::size_t from = 0;
    while (true) {
      std::size_t colon = one.find(':', from);
      fields.push_back(one.substr(from, colon - from));
      if (colon == std::string::npos) break;
      from = colon + 1;
    }
    if (fields.size() < 3) continue;
    HoldPoint& point = hold_points[hold_point_count++];
    CopyField(point.program, sizeof point.program, fields[0]);
    CopyField(point.call, sizeof point.call, fields[1]);
    CopyField(point.name, sizeof point.name, fields[2]);
    if (fields.size() > 3) point.offset = std::atoll(fields[3].c_str());
  }
}

// The shim's own calls (making the held file, looking for the release)
// are never held.
thread_local bool in_hold = false;

bool HoldsWanted() { return hold_point_count > 0 && !in_hold; }

// DIR/WHAT.K into `out`, with no allocation.
void HoldFile(char (&out)[1200], const char* what, int k) {
  std::snprintf(out, sizeof out, "%s/%s.%d", holds_dir, what, k);
}

bool Exists(const char* path) { return ::access(path, F_OK) == 0; }

bool NameFits(const char* wanted, const char* path) {
  const char* slash = std::strrchr(path, '/');
  const char* leaf = slash != nullptr ? slash + 1 : path;
  if (wanted[0] == '*') {
    const char* tail = wanted + 1;
    std::size_t leaf_size = std::strlen(leaf), tail_size = std::strlen(tail);
    return leaf_size >= tail_size && std::strcmp(leaf + leaf_size - tail_size, tail) == 0;
  }
  return std::strcmp(leaf, wanted) == 0;
}

// The path of the file open as `fd`, into `out` ("" when unknown).
void PathOfFd(int fd, char (&out)[4096]) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = ::readlink(link, out, sizeof out - 1);
  out[n > 0 ? n : 0] = '\0';
}

// Holds the calling thread when `call` on `path` (at `offset` for reads) is
// the next point due.
void MaybeHold(const char* call, const char* path, long long offset) {
  if (!HoldsWanted()) return;
  in_hold = true;
  char release[1200], previous[1200], held[1200];
  for (int k = 0; k < hold_point_count; ++k) {
    HoldFile(release, "release", k);
    if (Exists(release)) continue;  // done with: look at the next one
    HoldFile(previous, "release", k - 1);
    if (k > 0 && !Exists(previous)) break;
    const HoldPoint& p = hold_points[k];
    if (std::strcmp(p.program, program_invocation_short_name) != 0 ||
        std::strcmp(p.call, call) != 0 || !NameFits(p.name, path) || offset < p.offset)
      break;
    HoldFile(held, "held", k);
    int made = ::open(held, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (made < 0) break;  // another process has it
    char pid[32];
    int size = std::snprintf(pid, sizeof pid, "%d\n", static_cast<int>(::getpid()));
    if (::write(made, pid, static_cast<std::size_t>(size)) < 0) {
    }
    ::close(made);
    // Until the test releases it, however long that takes: the test's own
    // time limit is the safety net.
    while (!Exists(release)) ::usleep(1000);
    break;
  }
  in_hold = false;
}

void HoldAtFd(const char* call, int fd, long long offset) {
  if (!HoldsWanted()) return;
  if (offset < 0) offset = ::lseek(fd, 0, SEEK_CUR);
  char path[4096];
  PathOfFd(fd, path);
  MaybeHold(call, path, offset);
}

template <typename F>
F Next(const char* name) {
  // RTLD_NEXT skips this library's own definition; calling the function by name would land in the
  // wrapper again and recurse.
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

int OpenAt(const char* symbol, int dir, const char* path, int flags, mode_t mode) {
  MaybeHold("open", path, 0);
  if (IsTmpfile(flags) && Set("MOVRI_SHIM_NO_TMPFILE")) {
    errno = EOPNOTSUPP;
    return -1;
  }
  using OpenAtFn = int (*)(int, const char*, int, ...);
  int result = Next<OpenAtFn>(symbol)(dir, path, flags, mode);
  int saved = errno;
  PauseAfterCreate(flags, result);
  errno = saved;
  return result;
}

int Open(const char* symbol, const char* path, int flags, mode_t mode) {
  MaybeHold("open", path, 0);
  if (IsTmpfile(flags) && Set("MOVRI_SHIM_NO_TMPFILE")) {
    errno = EOPNOTSUPP;
    return -1;
  }
  using OpenFn = int (*)(const char*, int, ...);
  int result = Next<OpenFn>(symbol)(path, flags, mode);
  int saved = errno;
  PauseAfterCreate(flags, result);
  errno = saved;
  return result;
}

bool IsCollection(int fd) {
  char link[64], target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = ::readlink(link, target, sizeof target - 1);
  if (n <= 0) return false;
  std::string path(target, static_cast<std::size_t>(n));
  // The slash makes the whole file name count: "/tmp/PESQUIN.TXT" matches, "/tmp/XPESQUIN.TXT"
  // does not.
  return path.size() >= 12 && path.compare(path.size() - 12, 12, "/PESQUIN.TXT") == 0;
}

// Creates `dir`/`made` and waits until `dir`/go exists.
void HoldUntilGo(const std::string& dir, const char* made) {
  std::string held = dir + "/" + made;
  std::string go = dir + "/go";
  int fd = ::open(held.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
  // However long the test takes to act: its own time limit is the safety
  // net, and a run let go without it would pass untested.
  while (::access(go.c_str(), F_OK) != 0) ::usleep(1000);
}

// Holds once, at the event MOVRI_SHIM_HOLD_ON names (the first write
// after it is made when it names none), when it happens on the collection.
void HoldAt(const char* event, int fd) {
  static int seen = 0;
  static bool held = false;
  const char* dir = std::getenv("MOVRI_SHIM_HOLD_DIR");
  if (dir == nullptr || held) return;
  const char* wanted = std::getenv("MOVRI_SHIM_HOLD_ON");
  std::string on = wanted != nullptr ? wanted : "after-write:1";
  std::size_t colon = on.find(':');
  if (on.substr(0, colon) != event || !IsCollection(fd)) return;
  const int nth = colon == std::string::npos ? 1 : std::atoi(on.c_str() + colon + 1);
  if (++seen != nth) return;
  held = true;
  HoldUntilGo(dir, wanted != nullptr ? "held" : "written");
}

bool tty_held_once = false;

// Holds one terminal write, once D/arm exists.
void HoldBeforeTerminalWrite(int fd) {
  const char* dir = std::getenv("MOVRI_SHIM_HOLD_TTY_DIR");
  if (dir == nullptr || tty_held_once || !::isatty(fd)) return;
  if (::access((std::string(dir) + "/arm").c_str(), F_OK) != 0) return;
  tty_held_once = true;
  HoldUntilGo(dir, "held");
}

// The bytes MOVRI_SHIM_HOLD_FG_AFTER gives in hex.
std::string ForegroundMarker() {
  const char* hex = std::getenv("MOVRI_SHIM_HOLD_FG_AFTER");
  std::string bytes;
  for (std::size_t i = 0; hex != nullptr && hex[i] != '\0' && hex[i + 1] != '\0'; i += 2)
    bytes += static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16));
  return bytes;
}

bool fg_marker_seen = false;
int fg_holds = 0;

void NoteTerminalWrite(int fd, const void* bytes, size_t size) {
  if (fg_marker_seen || std::getenv("MOVRI_SHIM_HOLD_FG_DIR") == nullptr || !::isatty(fd)) return;
  const std::string marker = ForegroundMarker();
  fg_marker_seen = !marker.empty() &&
                   std::string_view(static_cast<const char*>(bytes), size).find(marker) !=
                       std::string_view::npos;
}

// Holds a foreground test on a terminal, once the marker has been written.
void HoldBeforeForegroundTest(int fd) {
  const char* dir = std::getenv("MOVRI_SHIM_HOLD_FG_DIR");
  if (dir == nullptr || !fg_marker_seen || !::isatty(fd)) return;
  const char* times = std::getenv("MOVRI_SHIM_HOLD_FG_TIMES");
  if (fg_holds >= (times != nullptr ? std::atoi(times) : 1)) return;
  ++fg_holds;
  const std::string k = std::to_string(fg_holds);
  const std::string held = std::string(dir) + "/held." + k;
  const std::string go = std::string(dir) + "/go." + k;
  int made = ::open(held.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (made >= 0) ::close(made);
  for (int i = 0; i < 3000 && ::access(go.c_str(), F_OK) != 0; ++i) ::usleep(10 * 1000);
}

mode_t ModeOf(int flags, va_list args) {
  // The mode is read only when the flags call for one, because fetching an argument the caller did
  // not pass is undefined.
  return (flags & O_CREAT) || IsTmpfile(flags) ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" {

// Asked for by the scanner as it starts; -1: its own figure.
long movri_held_bytes_for_tests() {
  const char* given = std::getenv("MOVRI_SHIM_HELD_BYTES");
  return given != nullptr && *given != '\0' ? std::atol(given) : -1;
}

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeOf(flags, args);
  va_end(args);
  return Open("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeOf(flags, args);
  va_end(args);
  return Open("open64", path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeOf(flags, args);
  va_end(args);
  return OpenAt("openat", dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeOf(flags, args);
  va_end(args);
  return OpenAt("openat64", dir, path, flags, mode);
}

int link(const char* from, const char* to) {
  if (Set("MOVRI_SHIM_NO_LINK")) {
    errno = EPERM;
    return -1;
  }
  return Next<int (*)(const char*, const char*)>("link")(from, to);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  if (Set("MOVRI_SHIM_NO_LINK")) {
    errno = EPERM;
    return -1;
  }
  return Next<int (*)(int, const char*, int, const char*, int)>("linkat")(
      from_dir, from, to_dir, to, flags);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to,
              unsigned int flags) {
  // Fails every call whatever its flags, with the error Linux gives when a file system does not
  // support a requested flag.
  if (Set("MOVRI_SHIM_NO_RENAME")) {
    errno = EINVAL;
    return -1;
  }
  return Next<int (*)(int, const char*, int, const char*, unsigned int)>(
      "renameat2")(from_dir, from, to_dir, to, flags);
}


ssize_t pread(int fd, void* bytes, size_t size, off_t at) {
  HoldAtFd("read", fd, at);
  return Next<ssize_t (*)(int, void*, size_t, off_t)>("pread")(fd, bytes, size, at);
}

ssize_t pread64(int fd, void* bytes, size_t size, off64_t at) {
  HoldAtFd("read", fd, at);
  return Next<ssize_t (*)(int, void*, size_t, off64_t)>("pread64")(fd, bytes, size, at);
}

int fstatat(int dir, const char* path, struct stat* st, int flags) {
  MaybeHold("fstatat", path, 0);
  return Next<int (*)(int, const char*, struct stat*, int)>("fstatat")(dir, path, st, flags);
}

int fstatat64(int dir, const char* path, struct stat64* st, int flags) {
  MaybeHold("fstatat", path, 0);
  return Next<int (*)(int, const char*, struct stat64*, int)>("fstatat64")(dir, path, st,
                                                                          flags);
}

int pipe2(int fds[2], int flags) {
  MaybeHold("pipe2", "", 0);
  return Next<int (*)(int*, int)>("pipe2")(fds, flags);
}

ssize_t write(int fd, const void* bytes, size_t size) {
  int before = errno;
  HoldBeforeTerminalWrite(fd);
  errno = before;
  HoldAt("before-write", fd);
  HoldAtFd("write", fd, 0);
  ssize_t result = Next<ssize_t (*)(int, const void*, size_t)>("write")(fd, bytes, size);
  int saved = errno;
  if (result > 0) NoteTerminalWrite(fd, bytes, static_cast<size_t>(result));
  if (result > 0) HoldAt("after-write", fd);
  errno = saved;
  return result;
}

pid_t tcgetpgrp(int fd) noexcept {
  int before = errno;
  HoldBeforeForegroundTest(fd);
  errno = before;
  return Next<pid_t (*)(int)>("tcgetpgrp")(fd);
}

ssize_t read(int fd, void* bytes, size_t size) {
  HoldAtFd("read", fd, -1);
  ssize_t result = Next<ssize_t (*)(int, void*, size_t)>("read")(fd, bytes, size);
  int saved = errno;
  if (result == 0) HoldAt("at-end", fd);
  errno = saved;
  return result;
}

}  // extern "C"
