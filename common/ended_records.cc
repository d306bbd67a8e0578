// ended_records.cc: the records published for the signal handlers.
#include "common/ended_records.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace common {
namespace {

// Two slots: the main thread fills the one not published, and then
// publishes it with one store, so that a handler that cuts in anywhere
// finds either slot whole, or none.
EndedRecords g_slots[2];
// 0: none published; otherwise the slot published, plus one.
volatile std::sig_atomic_t g_published = 0;

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The file is the one the records were decided against, as it was.
bool StillAsLeft(const EndedRecords& r) {
  struct stat held, named;
  if (::fstat(r.fd, &held) != 0 || ::fstatat(AT_FDCWD, r.name, &named, 0) != 0) return false;
  return held.st_dev == r.device && held.st_ino == r.inode && named.st_dev == r.device &&
         named.st_ino == r.inode && held.st_size == r.size &&
         SameTime(held.st_mtim, r.modified) && SameTime(held.st_ctim, r.changed);
}

}  // namespace

void PublishEndedRecords(const EndedRecords& records) {
  const int slot = g_published == 1 ? 1 : 0;
  g_slots[slot] = records;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_published = slot + 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void WithdrawEndedRecords() {
  g_published = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

bool WriteEndedRecords() {
  const int published = g_published;
  if (published == 0) return false;
  // Once: a second signal finds nothing.
  g_published = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const EndedRecords& r = g_slots[published - 1];
  if (r.count == 0) return true;
  const int saved_errno = errno;
  bool whole = false;
  if (StillAsLeft(r)) {
    const std::size_t total = r.ends[r.count - 1];
    std::size_t written = 0;
    while (written < total) {
      const ssize_t n = ::write(r.fd, r.bytes + written, total - written);
      if (n > 0) {
        written += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
    whole = written == total;
    if (!whole) {
      // Take back the part of a record that got in, so that none is left
      // cut short.
      std::size_t kept = 0;
      for (std::size_t k = 0; k < r.count && r.ends[k] <= written; ++k) kept = r.ends[k];
      if (written > kept && ::ftruncate(r.fd, r.size + static_cast<off_t>(kept)) != 0) {
        // Nothing more can be done on the way out.
      }
    }
  }
  errno = saved_errno;
  return whole;
}

}  // namespace common
