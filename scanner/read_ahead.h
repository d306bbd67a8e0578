// read_ahead.h: the one way a big file is read, in chunks by quiet threads
// that may look through each for what its reader wants: ahead of the scan
// here, and for the collection (probe_parts.h), with ReadChunkAt.
#ifndef SCANNER_READ_AHEAD_H_
#define SCANNER_READ_AHEAD_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "common/quiet_thread.h"
#include "common/text_file.h"

namespace scanner {

// Reads with pread, which leaves the descriptor's offset alone, into a few
// buffers of `buffer_bytes` (slots), and hands them to the text file in
// the file's order as it asks. The threads take no signal, touch nothing
// but the descriptor, the buffers and what the look keeps for each slot,
// and keep a read's error for the caller to meet at those bytes. A request
// for other bytes (a seek, or the bytes behind a short read) drops what is
// held and reads from there. Where no thread can be had, none runs. The
// destructor waits for the threads; the descriptor must stay open until
// then.
class ReadAhead final : public common::TextFile::Refill {
 public:
  static constexpr std::size_t kDefaultBufferBytes = 256u << 10;

  // What the threads do with each chunk they read, before it is handed
  // over: pure work on its `count` bytes (padded), kept apart for each slot
  // until the slot is read into again.
  class Look {
   public:
    virtual ~Look() = default;
    virtual void Take(std::size_t slot, const char* bytes, std::size_t count, std::int64_t at) = 0;
  };
  struct Options {
    std::size_t buffer_bytes = kDefaultBufferBytes;
    unsigned threads = 1;
    Look* look = nullptr;
    // The slots the threads read into: two for each, and three more, so
    // that the caller finds more chunks read when a thread falls behind.
    std::size_t Slots() const { return 2 * std::size_t{threads} + 3; }
  };

  ReadAhead(int fd, std::int64_t position, Options options);
  ~ReadAhead() override;
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // True when a thread runs; only then may Next be asked.
  bool running() const { return threads_[0].started(); }
  // Hands over the chunk from `position` on in `buffer`, giving back the
  // one it held.
  long Next(common::TextFile::Buffer& buffer, std::int64_t position) override;
  // The chunk handed over last: its slot and where it starts in the file.
  struct Handed {
    std::size_t slot = 0;
    std::int64_t at = -1;
    const char* bytes = nullptr;  // where the chunk's bytes are
  };
  const Handed& handed() const { return handed_; }

 private:
  struct Slot {
    common::TextFile::Buffer buffer;
    std::size_t number;
  };
  struct Filled {
    Slot slot;
    std::int64_t at;
    long count;      // bytes read, 0 at the end, -errno on failure
    int held_error;  // a failure met behind the bytes read
  };
  void Run();
  std::size_t WakeWhenFree() const;
  // Forgets what was read for another position. Under the lock.
  void ReadFrom(std::int64_t position);

  const int fd_;
  const Options options_;
  std::vector<const char*> slot_bytes_;  // each slot's buffer, by number
  std::mutex mutex_;
  std::condition_variable for_threads_, for_caller_;
  // What the threads and the caller share, under mutex_. Room for every
  // buffer is reserved at the start, so that the threads never allocate.
  struct Shared {
    std::vector<Slot> free;      // buffers to read into
    std::vector<Filled> filled;  // read, not handed over yet
    std::int64_t next_read = 0;  // where the threads read next
    std::int64_t next_given = 0; // where the bytes handed out next start
    std::uint64_t round = 0;     // counts the seeks
    int held_error = 0;          // handed out at the next request of the round
    bool ended = false;          // a read found the end or failed
    unsigned threads_waiting = 0;
    bool woken = false;          // the threads were woken and none has run yet
    bool caller_waits = false;
    bool stopping = false;
  } shared_;
  Handed handed_;
  std::unique_ptr<common::QuietThread[]> threads_;  // last: they stop first
};

// Reads with pread the chunk of `bytes` at `at` of the file on `fd`, and the
// `front` bytes in front of it, into `buffer`: returns the chunk's bytes
// read, 0 at the end, or -errno; a failure met behind bytes read is kept in
// *held_error, to be reported behind them.
long ReadChunkAt(int fd, char* buffer, std::size_t front, std::size_t bytes, std::int64_t at,
                 int* held_error);


}  // namespace scanner

#endif  // SCANNER_READ_AHEAD_H_
