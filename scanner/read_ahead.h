// read_ahead.h: a thread that reads the file being scanned ahead of the
// scan, so that the kernel's copy of the next bytes overlaps the scan of
// the last ones.
#ifndef SCANNER_READ_AHEAD_H_
#define SCANNER_READ_AHEAD_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "common/quiet_thread.h"
#include "common/text_file.h"

namespace scanner {

// Reads with pread, so that it never moves the descriptor's offset, into a
// few buffers of `buffer_bytes` in turn, and hands them to the text file as
// it asks for the next bytes. The thread takes no signal, touches nothing
// but the descriptor and its buffers, and keeps a read's error for the
// main thread to report when it reaches those bytes. A request for other
// bytes than those it read (a seek) drops what it holds and reads from
// there. Where no thread can be had, none runs (running() is false) and
// the caller reads as it scans. The destructor stops the thread and waits
// for it; the descriptor must stay open until then.
class ReadAhead final : public common::TextFile::Refill {
 public:
  static constexpr std::size_t kDefaultBufferBytes = 1u << 20;

  ReadAhead(int fd, std::int64_t position,
            std::size_t buffer_bytes = kDefaultBufferBytes);
  ~ReadAhead() override;
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // True when the thread runs; only then may Next be asked.
  bool running() const { return thread_.started(); }
  long Next(common::TextFile::Buffer& buffer, std::int64_t position) override;

 private:
  struct Filled {
    common::TextFile::Buffer buffer;
    long count;            // bytes read, 0 at the end, -errno on failure
    std::uint64_t round;   // the read position's round when it was asked
  };
  void Run();
  // Forgets what was read for another position. Under the lock.
  void ReadFrom(std::int64_t position);

  const int fd_;
  const std::size_t buffer_bytes_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // What the thread and the scan share, under mutex_. Room for every
  // buffer is reserved at the start, so that the thread never allocates.
  struct Shared {
    std::vector<common::TextFile::Buffer> free;  // buffers to read into
    std::vector<Filled> filled;                  // in the file's order
    std::int64_t next_read = 0;   // where the thread reads next
    std::int64_t next_given = 0;  // where the bytes handed out next start
    std::uint64_t round = 0;      // counts the seeks
    bool ended = false;           // the last read found the end or failed
    bool stopping = false;
  } shared_;
  common::QuietThread thread_;  // last: it stops before the rest goes
};

// Has `file` read ahead from where it stands, by a ReadAhead kept in
// `ahead`; where no thread can be had, leaves `ahead` empty and the file
// reads as it goes.
inline void StartReadingAhead(std::optional<ReadAhead>& ahead, common::TextFile& file,
                              std::size_t buffer_bytes) {
  ahead.emplace(file.descriptor(), file.TextPos(), buffer_bytes);
  if (ahead->running()) {
    file.SetRefill(&*ahead);
  } else {
    ahead.reset();
  }
}

}  // namespace scanner

#endif  // SCANNER_READ_AHEAD_H_
