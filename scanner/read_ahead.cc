// read_ahead.cc: the reading thread and the hand-over of its buffers.
#include "scanner/read_ahead.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <utility>

#include "common/source_number.h"

MOVRI_SOURCE_NUMBER(15);

namespace scanner {
namespace {

// Buffers filled ahead of the one the scan is in: enough to keep the
// thread busy while the scan catches up, few enough that a small machine
// does not feel them.
constexpr std::size_t kBuffersAhead = 3;

}  // namespace

ReadAhead::ReadAhead(int fd, std::int64_t position, std::size_t buffer_bytes)
    : fd_(fd), buffer_bytes_(buffer_bytes) {
  shared_.next_read = shared_.next_given = position;
  shared_.free.reserve(kBuffersAhead + 1);
  shared_.filled.reserve(kBuffersAhead + 1);
  for (std::size_t k = 0; k < kBuffersAhead; ++k)
    shared_.free.push_back(common::TextFile::NewBuffer(
        buffer_bytes_ + common::TextFile::kHeldPadding));
  // The thread takes no signal: those are the main thread's to answer.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    throw;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    shared_.stopping = true;
  }
  changed_.notify_all();
  thread_.join();
}

void ReadAhead::ReadFrom(std::int64_t position) {
  for (Filled& f : shared_.filled) shared_.free.push_back(std::move(f.buffer));
  shared_.filled.clear();
  ++shared_.round;
  shared_.next_read = shared_.next_given = position;
  shared_.ended = false;
}

long ReadAhead::Next(common::TextFile::Buffer& buffer, std::size_t* size,
                     std::int64_t position) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (position != shared_.next_given) {
    ReadFrom(position);
  } else if (shared_.ended && shared_.filled.empty()) {
    shared_.ended = false;  // asked again after the end: read again, as read() would
  }
  changed_.notify_all();
  changed_.wait(lock, [this] {
    return !shared_.filled.empty() && shared_.filled.front().round == shared_.round;
  });
  Filled f = std::move(shared_.filled.front());
  shared_.filled.erase(shared_.filled.begin());
  // The buffer given back is read into again, unless it is of another
  // size (the text file's own first buffer).
  if (*size == buffer_bytes_) shared_.free.push_back(std::move(buffer));
  buffer = std::move(f.buffer);
  *size = buffer_bytes_;
  if (f.count > 0) shared_.next_given += f.count;
  lock.unlock();
  changed_.notify_all();
  return f.count;
}

void ReadAhead::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] {
      return shared_.stopping || (!shared_.ended && !shared_.free.empty() && shared_.filled.size() < kBuffersAhead);
    });
    if (shared_.stopping) return;
    common::TextFile::Buffer buffer = std::move(shared_.free.back());
    shared_.free.pop_back();
    std::int64_t at = shared_.next_read;
    std::uint64_t round = shared_.round;
    lock.unlock();
    ssize_t n;
    do {
      n = ::pread(fd_, buffer.get(), buffer_bytes_, at);
    } while (n < 0 && errno == EINTR);
    long count = n < 0 ? -static_cast<long>(errno) : static_cast<long>(n);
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
