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
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/short_string.h"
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
// (MergeByRereading) and is used when asked for, or where no index can
// follow the file; otherwise each read of the file fills a LineIndex that
// answers exactly what a reread would have found and is kept up to date as
// lines are appended. A run with few lines to merge into a big file reads
// it once per batch, keeping only the lines equal to one of the batch's
// (a probing pass); a run whose lines make it pay reads it once into an
// index of every line, kept for the rest of the run. A batch whose lines
// are all found in an index of a file nobody else changed writes nothing
// and takes no lock.
class Collection {
 public:
  struct Options {
    std::string name = std::string(kCollectionName);
    bool merge_by_rereading = false;  // the plain rule for every merge
    std::size_t buffer_size = common::TextFile::kDefaultBufferSize;
    std::size_t max_cache_bytes = LineIndex::kDefaultCacheBytes;
    // Files smaller than this are always read into an index of every line.
    std::int64_t probe_from_bytes = 1 << 20;
  };

  explicit Collection(Options options);
  Collection() : Collection(Options{}) {}
  ~Collection();

  // Merges one line; adds 1 to *appended when it was appended. Each record
  // is on disk, in one write, when this returns. Takes the lock first when
  // this batch does not hold it yet.
  void MergeLine(std::string_view text, std::int64_t* appended);
  // Called before each batch of merges: if someone else changed the file
  // since this run last touched it, the index is built anew. Takes the lock
  // unless an index of the file as this run left it is at hand.
  void CheckForOutsideChange();
  // Called before a batch of merges with its lines and how many batches
  // are likely to follow in this run: decides between a probing pass for
  // these lines and an index of every line. Without it the index of every
  // line is built.
  void PlanBatch(std::span<const common::LineText> lines, double batches_after);
  // Called after each batch of merges: notes how this run leaves the file
  // and lets the lock go. The descriptors stay open for the next batch.
  void EndOfBatch();
  // Called once the run's last batch has ended: closes the file, reporting
  // what closing it reports.
  void EndOfRun();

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
  // file", stops the run before anything is written. The descriptor of an
  // earlier batch is locked again while the name still leads to its file.
  // Notes in at_lock_ what the name leads to once the lock is held.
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
  // How the lines of the file are being looked up.
  enum class Merge {
    kFirst,  // nothing read yet, or the file changed: read it at the next merge
    kProbing,    // an index of the lines equal to one of this batch's
    kIndexed,    // an index of every line
    kRereading,  // the rule itself, for every merge
  };

  void MergeBuildingIndex(std::string_view text, std::int64_t* appended);
  void Append(std::string_view text, std::int64_t* appended);
  static void WriteRecord(common::TextFile& file, std::string_view text);
  // Brings the index up to what a reread would now see, the record having
  // been written at offset `at`.
  void IndexAppendedRecord(std::string_view text, std::int64_t at);
  void DropIndex();
  void RereadFromNowOn();
  void NoteHowThisRunLeavesTheFile();
  Identity IdentityNow() const;
  static Identity IdentityOf(const struct stat& st);
  // True when a 0x1A lies among the file's last 128 bytes.
  bool MarkNearEnd() const;

  Options options_;
  Merge merge_ = Merge::kFirst;
  std::unique_ptr<LineIndex> index_;
  // A 0x1A stays in the file before its end: a reread stops there, so no
  // line appended behind it is ever seen.
  bool appends_unseen_ = false;
  // The lines the next probing pass keeps; empty for an index of all.
  std::vector<std::string_view> probe_for_;
  // Bytes read by probing passes so far, against which building an index
  // of every line is weighed.
  std::int64_t probed_bytes_ = 0;
  Identity left_;
  // Open for appending once the index knows the file, kept across batches
  // while nobody else changes it.
  common::TextFile appender_{512};
  // Whether this batch has appended through it.
  bool appended_this_batch_ = false;
  // The descriptor that takes the lock, kept open across batches; -1 when
  // none is open. kept_ is what it was opened on.
  int kept_fd_ = -1;
  struct stat kept_ {};
  bool locked_ = false;       // this batch holds the lock through kept_fd_
  bool record_lock_ = false;  // the lock is a record lock, not flock()
  // What the name led to when the lock was last taken.
  struct stat at_lock_ {};
};

}  // namespace scanner

#endif  // SCANNER_COLLECTION_H_
