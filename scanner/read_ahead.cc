// read_ahead.cc: the reading threads and the hand-over of their chunks.
#include "scanner/read_ahead.h"

#include <algorithm>
#include <utility>

#include "common/io.h"
#include "common/source_number.h"

MOVRI_SOURCE_NUMBER(15);

namespace scanner {
// Once they have filled every slot, the threads sleep until half of them
// are free again, unless the caller waits: a wake costs a system call on
// each side and a switch, and waking them for every buffer took 4% of the
// scan's time on the 1 GiB dense benchmark base, 1.5% so; with four
// threads, waking them at every second free slot took 13% of the main
// thread's time. Eleven slots rather than ten took that base from 68.5 ms
// to 66.5 ms (fourteen, to 63 ms, but for 1.4 MiB more memory on the base
// of 4M new tag lines, where each slot's list is longest).
std::size_t ReadAhead::WakeWhenFree() const { return options_.Slots() / 2; }

ReadAhead::ReadAhead(int fd, std::int64_t position, Options options)
    : fd_(fd), options_(options) {
  shared_.next_read = shared_.next_given = position;
  const std::size_t slots = options_.Slots();
  shared_.free.reserve(slots + 1);
  shared_.filled.reserve(slots + 1);
  for (std::size_t k = 0; k < slots; ++k) {
    shared_.free.push_back({common::TextFile::NewBuffer(options_.buffer_bytes), k});
    slot_bytes_.push_back(shared_.free.back().buffer.bytes.get());
  }
  threads_ = std::make_unique<common::QuietThread[]>(std::max(options_.threads, 1u));
  for (unsigned k = 0; k < std::max(options_.threads, 1u) && threads_[k].Start([this] { Run(); }); ++k) {
  }
}

ReadAhead::~ReadAhead() {
  std::unique_lock<std::mutex> lock(mutex_);
  shared_.stopping = true;
  lock.unlock();
  for_threads_.notify_all();
  // threads_, the last member, goes first: they are waited for then.
}

void ReadAhead::ReadFrom(std::int64_t position) {
  for (Filled& f : shared_.filled) shared_.free.push_back(std::move(f.slot));
  shared_.filled.clear();
  ++shared_.round;
  shared_.next_read = shared_.next_given = position;
  shared_.ended = false;
  shared_.held_error = 0;
}

long ReadChunkAt(int fd, char* buffer, std::size_t front, std::size_t bytes, std::int64_t at,
                 int* held_error) {
  std::size_t got = 0;
  const common::IoStatus status =
      common::PreadAll(fd, buffer, front + bytes, at - static_cast<std::int64_t>(front), &got);
  const long count = got > front ? static_cast<long>(got - front) : 0;
  *held_error = !status && count > 0 ? status.error : 0;
  return status || count > 0 ? count : -status.error;
}

long ReadAhead::Next(common::TextFile::Buffer& buffer, std::int64_t position) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (position == shared_.next_given && shared_.held_error != 0) return -std::exchange(shared_.held_error, 0);
  // Behind a short chunk the next bytes are read anew, as read() would.
  const bool short_before = handed_.at >= 0 && shared_.next_given != handed_.at + static_cast<std::int64_t>(options_.buffer_bytes);
  if (position != shared_.next_given || short_before) ReadFrom(position);
  // The buffer given back is read into again, unless it is not a slot's
  // (the text file's own first buffer).
  const auto given = std::find(slot_bytes_.begin(), slot_bytes_.end(), buffer.bytes.get());
  if (given != slot_bytes_.end())
    shared_.free.push_back({std::move(buffer), static_cast<std::size_t>(given - slot_bytes_.begin())});
  auto ready = [&] {
    return std::find_if(shared_.filled.begin(), shared_.filled.end(),
                        [&](const Filled& f) { return f.at == position; });
  };
  if (ready() == shared_.filled.end()) {
    shared_.caller_waits = true;
    if (shared_.threads_waiting > 0) for_threads_.notify_all();
    for_caller_.wait(lock, [&] { return ready() != shared_.filled.end(); });
    shared_.caller_waits = false;
  }
  const auto it = ready();
  Filled f = std::move(*it);
  shared_.filled.erase(it);
  buffer = std::move(f.slot.buffer);
  handed_ = {f.slot.number, f.at, buffer.bytes.get()};
  if (f.count > 0) shared_.next_given += f.count;
  shared_.held_error = f.held_error;
  // One thread, once: it wakes the next, off the caller's time, and the
  // thread woken takes a while to take the lock.
  const bool wake = shared_.free.size() >= WakeWhenFree() && shared_.threads_waiting > 0 &&
                    !std::exchange(shared_.woken, true);
  lock.unlock();
  if (wake) for_threads_.notify_one();
  return f.count;
}

void ReadAhead::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  auto may_read = [this] { return !shared_.ended && !shared_.free.empty(); };
  bool reading = false;  // read one chunk after another since it woke
  for (;;) {
    if (!reading || !may_read()) {
      ++shared_.threads_waiting;
      for_threads_.wait(lock, [&] {
        return shared_.stopping ||
               (may_read() && (shared_.free.size() >= WakeWhenFree() || shared_.caller_waits));
      });
      --shared_.threads_waiting;
      shared_.woken = false;
      if (shared_.free.size() > 1 && shared_.threads_waiting > 0) for_threads_.notify_one();
    }
    if (shared_.stopping) return;
    reading = true;
    Slot slot = std::move(shared_.free.back());
    shared_.free.pop_back();
    const std::int64_t at = shared_.next_read;
    shared_.next_read += static_cast<std::int64_t>(options_.buffer_bytes);
    const std::uint64_t round = shared_.round;
    lock.unlock();
    Filled f{std::move(slot), at, 0, 0};
    f.count = ReadChunkAt(fd_, f.slot.buffer.bytes.get(), 0, options_.buffer_bytes, at, &f.held_error);
    if (f.count > 0 && options_.look != nullptr)
      options_.look->Take(f.slot.number, f.slot.buffer.bytes.get(), static_cast<std::size_t>(f.count), at);
    lock.lock();
    if (round != shared_.round) {
      shared_.free.push_back(std::move(f.slot));  // read for a position dropped since
      continue;
    }
    // Nothing more to read until another position is asked.
    if (f.count < static_cast<long>(options_.buffer_bytes)) shared_.ended = true;
    shared_.filled.push_back(std::move(f));
    // The caller is woken for the chunk it waits for only.
    if (shared_.caller_waits && shared_.filled.back().at == shared_.next_given) for_caller_.notify_one();
  }
}

}  // namespace scanner
