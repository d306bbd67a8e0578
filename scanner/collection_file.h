// collection_file.h: the collection file PESQUIN.TXT as one open, locked
// descriptor: its creation with the heading, the lock, the identity of the
// file behind the name, and the appends.
#ifndef SCANNER_COLLECTION_FILE_H_
#define SCANNER_COLLECTION_FILE_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "common/unique_fd.h"

namespace scanner {

inline constexpr std::string_view kCollectionName = "PESQUIN.TXT";

// How a run waits for a lock that someone else holds.
struct LockWaiting {
  // Called once, after about a second of waiting, with who holds the lock
  // as the system tells it ("el proceso 123 (sort)"), or empty.
  std::function<void(const std::string& holder)> announce;
  // Called once the lock is had, after an announcement.
  std::function<void()> over;
  // How long to wait in all before the run stops with a lock violation;
  // zero waits for as long as it takes.
  std::chrono::milliseconds limit{0};
};

// What the file held looks like: any difference means someone else wrote.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  timespec modified{}, changed{};
  static FileIdentity Of(const struct stat& st);
  bool operator==(const FileIdentity& other) const;
};

// Every read and write of the collection in a run goes through the one
// descriptor that was opened, checked and locked: nothing reopens the name
// while it is held. The name is resolved following only trusted links
// (common/trusted_path.h), and every file made in the collection's
// directory is made without following a link. Every failure performs the
// failure stop.
class CollectionFile {
 public:
  CollectionFile(std::string name, LockWaiting waiting);
  CollectionFile(const CollectionFile&) = delete;
  CollectionFile& operator=(const CollectionFile&) = delete;

  // Opens the file the name leads to (creating it, with its heading, when
  // there is none), checks that it is a regular file and waits for the
  // exclusive lock on it, which is held until Close. A file found empty
  // under the lock is given the heading first. Nothing when held already.
  void OpenAndLock();
  bool held() const { return fd_.valid(); }
  // While held, given what the file held is like now (IdentityNow): true
  // when the name still leads to it. Otherwise the file held is let go and
  // the one the name leads to now is opened and locked in its place, with
  // the same checks, and false is returned.
  bool FollowName(const FileIdentity& held);
  // While held: FollowName with what the file is like now, given in *now.
  // A name with no directory in it that is the held file itself tells both
  // in one look.
  bool LookAtName(FileIdentity* now);
  // While held: true when the name, links followed, still leads to the
  // file held, with what it is like now in *now; nothing is opened or let
  // go either way.
  bool NameLeadsToHeld(FileIdentity* now) const;

  // While held: the descriptor, for reading (at offsets, or from a position
  // the reader sets), and what the file is like now.
  int fd() const { return fd_.get(); }
  const std::string& name() const { return name_; }
  FileIdentity IdentityNow() const;
  std::int64_t SizeNow() const;

  // Gives the heading to the file held when it is empty (`size` 0), as a
  // file emptied by someone else between two looks of this run. Returns
  // the size the file then has.
  std::int64_t HeadIfEmpty(std::int64_t size);
  // The end-mark rule of an append: cuts the file at the first 0x1A among
  // its last 128 bytes. Returns the size the file then has; in *seen, when
  // given, what the file was like before the cut.
  std::int64_t CutEndMark(FileIdentity* seen = nullptr);
  // Appends whole records in one write (not empty). `record_ends` are the
  // offsets in `bytes` where each record ends, the last one bytes.size().
  // Where the system takes only part, the file is cut back to the last
  // whole record that got in, and the run stops for the reason the system
  // gave. `planned_at` is where this run takes the file to end. Returns
  // the offset the records went to: where the file really ended. A file
  // found empty where it was not planned so was emptied by someone else:
  // it gets the heading in front of the records.
  std::int64_t Append(std::string_view bytes, std::span<const std::size_t> record_ends,
                      std::int64_t planned_at);

  // Lets the lock go and closes, reporting what closing reports.
  void Close();

 private:
  // One try at opening the name and locking what it leads to; false when
  // the name changed meanwhile and the try must be made again.
  bool TryOpenAndLock(int attempt);
  // Creates the file with its heading in `directory`; nothing when the name
  // is taken meanwhile. Where no file can be given a name whole, creates it
  // empty, for the lock holder to write the heading.
  void Create(int directory, const std::string& leaf);
  // Create's ways, in turn: an unnamed file named through /proc, then a
  // file under a temporary name given the name. Each returns true when the
  // file is made or the name taken meanwhile, false when there is no such
  // way here.
  bool CreateUnnamed(int directory, const std::string& leaf, const std::string& heading);
  bool CreateUnderTemporaryName(int directory, const std::string& leaf,
                                const std::string& heading);
  // Gives the file under `temp` the name `leaf` without replacing anything
  // (its temporary name then gone); 0, or why not (EEXIST: the name is
  // taken).
  int GiveName(int directory, const std::string& temp, const std::string& leaf);
  // Waits for the exclusive lock on `fd`.
  void WaitForLock(int fd);
  // One try at the lock on `fd`: 0 when had, else why not. A file system
  // without flock() turns the run to record locks.
  int TryLock(int fd);
  // Says who holds the lock on `fd`, as far as can be told.
  void AnnounceHolder(int fd);
  // Append's one write, cut back as it says; returns where it went.
  std::int64_t WriteRecords(std::string_view bytes,
                            std::span<const std::size_t> record_ends);

  std::string name_;
  LockWaiting waiting_;
  common::UniqueFd fd_;
  // The file held, as the system tells files apart.
  dev_t device_ = 0;
  ino_t inode_ = 0;
  bool record_lock_ = false;  // the lock is a record lock, not flock()
};

}  // namespace scanner

#endif  // SCANNER_COLLECTION_FILE_H_
