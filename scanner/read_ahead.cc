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
    : fd_(fd),
      buffer_bytes_(buffer_bytes),
      next_read_(position),
      next_given_(position) {
  free_.reserve(kBuffersAhead + 1);
  filled_.reserve(kBuffersAhead + 1);
  for (std::size_t k = 0; k < kBuffersAhead; ++k)
    free_.push_back(common::TextFile::NewBuffer(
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
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void ReadAhead::ReadFrom(std::int64_t position) {
  for (Filled& f : filled_) free_.push_back(std::move(f.buffer));
  filled_.clear();
  ++round_;
  next_read_ = next_given_ = position;
  ended_ = false;
}

long ReadAhead::Next(common::TextFile::Buffer& buffer, std::size_t* size,
                     std::int64_t position) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (position != next_given_) {
    ReadFrom(position);
  } else if (ended_ && filled_.empty()) {
    ended_ = false;  // asked again after the end: read again, as read() would
  }
  changed_.notify_all();
  changed_.wait(lock, [this] {
    return !filled_.empty() && filled_.front().round == round_;
  });
  Filled f = std::move(filled_.front());
  filled_.erase(filled_.begin());
  // The buffer given back is read into again, unless it is of another
  // size (the text file's own first buffer).
  if (*size == buffer_bytes_) free_.push_back(std::move(buffer));
  buffer = std::move(f.buffer);
  *size = buffer_bytes_;
  if (f.count > 0) next_given_ += f.count;
  lock.unlock();
  changed_.notify_all();
  return f.count;
}

void ReadAhead::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] {
      return stopping_ || (!ended_ && !free_.empty() && filled_.size() < kBuffersAhead);
    });
    if (stopping_) return;
    common::TextFile::Buffer buffer = std::move(free_.back());
    free_.pop_back();
    std::int64_t at = next_read_;
    std::uint64_t round = round_;
    lock.unlock();
    ssize_t n;
    do {
      n = ::pread(fd_, buffer.get(), buffer_bytes_, at);
    } while (n < 0 && errno == EINTR);
    long count = n < 0 ? -static_cast<long>(errno) : static_cast<long>(n);
    lock.lock();
    if (round != round_) {
      free_.push_back(std::move(buffer));  // read for a position dropped since
      continue;
    }
    if (count > 0) {
      next_read_ += count;
    } else {
      ended_ = true;  // nothing more to read until another position is asked
    }
    filled_.push_back({std::move(buffer), count, round});
    changed_.notify_all();
  }
}

}  // namespace scanner
