// ended_records.cc: the records published for the signal handlers.
#include "common/ended_records.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>

namespace common {
namespace {

// Two slots: the main thread fills the one not published, and then
// publishes it with one store, so that a handler that cuts in anywhere
// finds either slot whole, or none.
EndedRecords g_slots[2];
// 0: none published; otherwise the slot published, plus one.
volatile std::sig_atomic_t g_published = 0;
// The write another thread makes: none, under way, over with every record
// in, or over without.
enum WriteBehind : int { kNoWrite, kWriting, kWritten, kWriteFailed };
std::atomic<int> g_write_behind{kNoWrite};
static_assert(std::atomic<int>::is_always_lock_free);
// The file as that write left it, once it is over.
FileLook g_after_write;

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The file is the one the records were decided against, as it was.
bool StillAsLeft(const EndedRecords& r, const FileLook& left) {
  struct stat held, named;
  if (::fstat(r.fd, &held) != 0 || ::fstatat(AT_FDCWD, r.name, &named, 0) != 0) return false;
  return held.st_dev == left.device && held.st_ino == left.inode && named.st_dev == left.device &&
         named.st_ino == left.inode && held.st_size == left.size &&
         SameTime(held.st_mtim, left.modified) && SameTime(held.st_ctim, left.changed);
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

void WriteBehindBegins() { g_write_behind.store(kWriting); }

void WriteBehindOver(bool whole, const FileLook& after) {
  g_after_write = after;
  g_write_behind.store(whole ? kWritten : kWriteFailed, std::memory_order_release);
}

bool WriteEndedRecords() {
  // A write under way on another thread is let end first: the process's
  // end would cut it short.
  while (g_write_behind.load(std::memory_order_acquire) == kWriting) {
    timespec pause{0, 1'000'000};
    ::nanosleep(&pause, nullptr);
  }
  const int published = g_published;
  if (published == 0) return false;
  // Once: a second signal finds nothing.
  g_published = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const EndedRecords& r = g_slots[published - 1];
  if (r.count == 0) return true;
  FileLook left{r.device, r.inode, r.size, r.modified, r.changed};
  if (r.behind_write) {
    // Only behind that write, whole, where it was to end.
    if (g_write_behind.load(std::memory_order_acquire) != kWritten ||
        g_after_write.size != r.size)
      return false;
    left = g_after_write;
  }
  const int saved_errno = errno;
  bool whole = false;
  if (StillAsLeft(r, left)) {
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
