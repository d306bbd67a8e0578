// read_ahead.cc: the reading thread and the hand-over of its buffers.
#include "scanner/read_ahead.h"

#include <new>
#include <utility>

#include "common/io.h"
#include "common/source_number.h"

MOVRI_SOURCE_NUMBER(15);

namespace scanner {
namespace {

// Buffers filled ahead of the one the scan is in: enough to keep the
// thread busy while the scan catches up, few enough that a small machine
// does not feel them.
constexpr std::size_t kBuffersAhead = 3;
// Once it has filled them, the thread sleeps until it can fill two in a
// row, unless the scan is waiting: a wake costs a system call on each side
// and a switch, and waking it for every buffer took 4% of the scan's time
// on the 1 GiB dense benchmark base, 1.5% now. One buffer more than those
// ahead, so that two are free while the scan still has one filled to go on
// with.
constexpr std::size_t kBuffers = kBuffersAhead + 1;
constexpr std::size_t kWakeWhenFree = 2;

// A failure met behind bytes read, handed out after them: by the next read
// of the same round, which a seek ends.
struct HeldFailure {
  int error = 0;
  std::uint64_t round = 0;
};

// Fills the buffer from `at`: returns the count read, 0 at the end, or
// -errno.
long ReadInto(int fd, common::TextFile::Buffer& buffer, std::int64_t at, std::uint64_t round,
              HeldFailure& held) {
  if (held.error != 0 && held.round == round) return -std::exchange(held.error, 0);
  std::size_t got = 0;
  const common::IoStatus status = common::PreadAll(fd, buffer.bytes.get(), buffer.size, at, &got);
  held = {status || got == 0 ? 0 : status.error, round};
  return status || got > 0 ? static_cast<long>(got) : -status.error;
}

}  // namespace

ReadAhead::ReadAhead(int fd, std::int64_t position, std::size_t buffer_bytes)
    : fd_(fd), buffer_bytes_(buffer_bytes) {
  shared_.next_read = shared_.next_given = position;
  shared_.free.reserve(kBuffers + 1);
  shared_.filled.reserve(kBuffers + 1);
  for (std::size_t k = 0; k < kBuffers; ++k)
    shared_.free.push_back(common::TextFile::NewBuffer(buffer_bytes_));
  thread_.Start([this] { Run(); });
}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    shared_.stopping = true;
  }
  changed_.notify_all();
  // thread_, the last member, goes first: it is waited for then.
}

void ReadAhead::ReadFrom(std::int64_t position) {
  for (Filled& f : shared_.filled) shared_.free.push_back(std::move(f.buffer));
  shared_.filled.clear();
  ++shared_.round;
  shared_.next_read = shared_.next_given = position;
  shared_.ended = false;
}

long ReadAhead::Next(common::TextFile::Buffer& buffer, std::int64_t position) {
  std::unique_lock<std::mutex> lock(mutex_);
  bool changed = true;
  if (position != shared_.next_given) {
    ReadFrom(position);
  } else if (shared_.ended && shared_.filled.empty()) {
    shared_.ended = false;  // asked again after the end: read again, as read() would
  } else {
    changed = false;
  }
  // Nothing filled: the scan waits, and the thread must not.
  if (changed || shared_.filled.empty()) changed_.notify_all();
  changed_.wait(lock, [this] {
    return !shared_.filled.empty() && shared_.filled.front().round == shared_.round;
  });
  Filled f = std::move(shared_.filled.front());
  shared_.filled.erase(shared_.filled.begin());
  // The buffer given back is read into again, unless it is of another
  // size (the text file's own first buffer).
  if (buffer.size == buffer_bytes_) shared_.free.push_back(std::move(buffer));
  buffer = std::move(f.buffer);
  if (f.count > 0) shared_.next_given += f.count;
  bool wake = shared_.free.size() >= kWakeWhenFree;
  lock.unlock();
  if (wake) changed_.notify_all();
  return f.count;
}

void ReadAhead::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  auto may_read = [this] {
    return !shared_.ended && !shared_.free.empty() &&
           shared_.filled.size() < kBuffersAhead;
  };
  bool reading = false;  // read one buffer after another since it woke
  HeldFailure held;
  for (;;) {
    if (!reading || !may_read()) {
      changed_.wait(lock, [&] {
        return shared_.stopping ||
               (may_read() && (shared_.free.size() >= kWakeWhenFree ||
                               shared_.filled.empty()));
      });
    }
    if (shared_.stopping) return;
    reading = true;
    common::TextFile::Buffer buffer = std::move(shared_.free.back());
    shared_.free.pop_back();
    std::int64_t at = shared_.next_read;
    std::uint64_t round = shared_.round;
    lock.unlock();
    const long count = ReadInto(fd_, buffer, at, round, held);
    lock.lock();
    if (round != shared_.round) {
      shared_.free.push_back(std::move(buffer));  // read for a position dropped since
      continue;
    }
    if (count > 0) {
      shared_.next_read += count;
    } else {
      shared_.ended = true;  // nothing more to read until another position is asked
    }
    shared_.filled.push_back({std::move(buffer), count, round});
    changed_.notify_all();
  }
}

}  // namespace scanner
