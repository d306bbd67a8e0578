// collection.h: the collection file PESQUIN.TXT, into which every tag line
// is merged once.
#ifndef SCANNER_COLLECTION_H_
#define SCANNER_COLLECTION_H_

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common/text_file.h"
#include "scanner/line_index.h"

namespace scanner {

inline constexpr std::string_view kCollectionName = "PESQUIN.TXT";

// Merges lines into the collection file: a line is appended, as its bytes
// and CR LF, only when no line of the file equals it. A file that does not
// exist yet is created with the scanner's banner block as its heading.
//
// The file is only ever created exclusively and appended to. Each batch of
// merges holds an exclusive lock on it from its first read to its last
// write, so that runs in the same directory at the same time take turns
// batch by batch.
//
// The rule is to read the whole file for every line. That reread is kept
// (MergeByRereading) and is used when asked for, or when the file is too
// big to index; otherwise the file is read once, at the first merge, into a
// LineIndex that answers exactly what a reread would have found and is
// kept up to date as lines are appended.
class Collection {
 public:
  struct Options {
    std::string name = std::string(kCollectionName);
    bool reread_always = false;  // the plain rule for every merge
    std::size_t buffer_size = common::TextFile::kDefaultBufferSize;
    std::size_t max_table_bytes = LineIndex::kDefaultTableBytes;
    std::size_t max_cache_bytes = LineIndex::kDefaultCacheBytes;
  };

  explicit Collection(Options options);
  Collection() : Collection(Options{}) {}
  ~Collection();

  // Merges one line; adds 1 to *appended when it was appended. Each record
  // is on disk, in one write, when this returns. Takes the lock first when
  // this batch does not hold it yet.
  void MergeLine(std::string_view text, std::int64_t* appended);
  // Called before each batch of merges: takes the lock, then, if someone
  // else changed the file since this run last touched it, the index is
  // built anew.
  void CheckForOutsideChange();
  // Called after each batch of merges: closes the file, notes how this run
  // leaves it and lets the lock go.
  void EndOfBatch();

  // The rule as it stands: read the whole file, then append if not found.
  void MergeByRereading(std::string_view text, std::int64_t* appended);

 private:
  // The file as this run left it: any difference means another writer.
  struct Identity {
    bool known = false;  // false when the file could not be looked at
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    timespec modified{}, changed{};
    bool operator==(const Identity& other) const;
  };

  // Opens the collection (creating it, with its heading, when there is no
  // such file) and waits for the exclusive lock on it. Anything but a
  // regular file, or a check that fails for another reason than "no such
  // file", stops the run before anything is written.
  void Lock();
  // A descriptor this object closes unless it is released.
  struct Descriptor {
    explicit Descriptor(int f) : fd(f) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { Reset(-1); }
    void Reset(int f) {
      if (fd >= 0) ::close(fd);
      fd = f;
    }
    int Release() { return std::exchange(fd, -1); }
    int fd;
  };
  // Waits for the exclusive lock through `held`; false when the file had
  // to be opened anew and the name no longer leads to it.
  bool WaitForLock(Descriptor& held, const struct stat& opened);
  void Unlock();
  enum class Creation { kWithHeading, kEmpty, kExists };
  // Creates the collection with its heading, or empty where the file system
  // cannot give it the heading first; kExists when the name is taken.
  Creation Create();
  void WriteHeading();
  void MergeBuildingIndex(std::string_view text, std::int64_t* appended);
  void Append(std::string_view text, std::int64_t* appended);
  static void WriteRecord(common::TextFile& file, std::string_view text);
  void Appended(std::string_view text, std::int64_t at);
  void DropIndex();
  void Remember();
  Identity IdentityNow() const;
  static Identity IdentityOf(const struct stat& st);
  // True when a 0x1A lies among the file's last 128 bytes.
  bool MarkNearEnd() const;

  Options options_;
  std::unique_ptr<LineIndex> index_;
  // A 0x1A stays in the file before its end: a reread stops there, so no
  // line appended behind it is ever seen.
  bool blind_ = false;
  Identity left_;
  // Open for appending during a batch, once the index knows the file.
  common::TextFile appender_{512};
  // The descriptor that holds the lock during a batch; -1 between batches.
  int lock_fd_ = -1;
  bool record_lock_ = false;  // the lock is a record lock, not flock()
};

}  // namespace scanner

#endif  // SCANNER_COLLECTION_H_
