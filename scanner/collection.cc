// collection.cc: merging lines into the collection file.
#include "scanner/collection.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <source_location>

#include "common/signals.h"
#include "common/failure.h"
#include "common/text.h"
#include "common/unique_fd.h"
#include "scanner/banner.h"

namespace scanner {

using common::TextFile;

namespace {
std::string HeadingBytes();

// Enough for any record, so that each reaches the file in one write.
constexpr std::size_t kRecordBufferSize = 512;

// What one read into an index of every line costs, in probing passes over
// the same file.
constexpr double kIndexCost = 6;

// How often taking the lock starts over when the name was taken away or
// replaced between opening it and holding the lock.
constexpr int kLockAttempts = 16;

[[noreturn]] void FailWith(
    int error, const std::string& name,
    std::source_location where = std::source_location::current()) {
  common::Fail(common::FailureNumberFor(error, name), where);
}

// Between two tries at a lock another run holds: a short sleep, longer
// each time up to a fiftieth of a second. A Ctrl-C cuts the sleep short and
// ends the wait; the flag is looked at before and after every sleep.
class LockWait {
 public:
  void Pause() {
    if (common::BreakPending()) throw common::UserBreak{};
    timespec pause{0, nanoseconds_};
    ::nanosleep(&pause, nullptr);
    if (common::BreakPending()) throw common::UserBreak{};
    nanoseconds_ = std::min(nanoseconds_ * 2, kLongest);
  }

 private:
  static constexpr long kLongest = 20'000'000;
  long nanoseconds_ = 500'000;
};

// True when the error says the file system has no flock().
bool FlockUnsupported(int error) {
  return error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS ||
         error == EINVAL || error == ENOLCK;
}

// An exclusive lock on the whole file through the descriptor itself, which
// closing other descriptors of the file leaves alone. Needs a descriptor
// open for writing.
bool TryRecordLock(int fd, int* error) {
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_SETLK, &whole) == 0) return true;
  *error = errno;
  return false;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

bool Collection::Identity::operator==(const Identity& other) const {
  return known && other.known && device == other.device && inode == other.inode &&
         size == other.size && modified.tv_sec == other.modified.tv_sec &&
         modified.tv_nsec == other.modified.tv_nsec &&
         changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

Collection::Collection(Options options)
    : options_(std::move(options)),
      merge_(options_.merge_by_rereading ? Merge::kRereading : Merge::kFirst) {}

Collection::~Collection() {
  if (kept_fd_ >= 0) ::close(kept_fd_);
}

void Collection::WriteHeading() {
  // The file is empty and held: one write, at its end.
  TextFile file(kRecordBufferSize);
  file.OpenAppendKnown(options_.name, 0);
  file.WriteText(HeadingBytes());
  file.Close();
}

namespace {
// The heading as one block of bytes.
std::string HeadingBytes() {
  std::string heading;
  for (const common::ScreenText& line : common::BannerLines(kScannerBanner)) {
    heading += line.view();
    heading += "\r\n";
  }
  return heading;
}
}  // namespace

Collection::Creation Collection::Create() {
  const std::string& name = options_.name;
  std::size_t slash = name.rfind('/');
  std::string dir = slash == std::string::npos ? "."
                    : slash == 0               ? "/"
                                               : name.substr(0, slash);
  // The heading goes into an unnamed file of the same directory, which is
  // then given the name: no other run ever sees the collection without its
  // heading, and giving a name that exists already (as a file, a link or
  // anything else) fails instead of replacing it.
  Descriptor unnamed(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
  if (unnamed.fd < 0 && errno != EOPNOTSUPP && errno != EISDIR &&
      errno != EINVAL) {
    FailWith(errno, name);
  }
  if (unnamed.fd >= 0) {
    TextFile file(kRecordBufferSize);
    file.AdoptForWriting(unnamed.Release(), name);
    file.WriteText(HeadingBytes());
    file.Flush();
    std::string path = "/proc/self/fd/" + std::to_string(file.descriptor());
    int linked = ::linkat(AT_FDCWD, path.c_str(), AT_FDCWD, name.c_str(),
                          AT_SYMLINK_FOLLOW);
    int error = errno;
    file.Close();
    if (linked == 0) return Creation::kWithHeading;
    if (error == EEXIST) return Creation::kExists;
    // No /proc, or a file system without links: create it in place.
    if (error != ENOENT && error != EPERM && error != EOPNOTSUPP &&
        error != EXDEV && error != EMLINK) {
      FailWith(error, name);
    }
  }
  // Exclusive all the same: a file that appeared meanwhile is never
  // emptied, and a link is never followed to create a file elsewhere.
  Descriptor made(::open(
      name.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC,
      0666));
  if (made.fd >= 0) return Creation::kEmpty;
  if (errno != EEXIST) FailWith(errno, name);
  return Creation::kExists;
}

void Collection::Lock() {
  if (locked_) return;
  const std::string& name = options_.name;
  if (kept_fd_ >= 0) {
    // The descriptor of an earlier batch: it counts while the name still
    // leads to its file once the lock is held.
    Descriptor held(std::exchange(kept_fd_, -1));
    if (WaitForLock(held, kept_) && ::stat(name.c_str(), &at_lock_) == 0 &&
        SameFile(kept_, at_lock_)) {
      kept_fd_ = held.Release();
      locked_ = true;
      return;
    }
    // Taken away or replaced: closing lets its lock go; start afresh.
  }
  // Created empty by this run: the heading is written under the lock,
  // unless a run that raced this one has written it first.
  bool heading_due = false;
  for (int attempt = 1;; ++attempt) {
    // Not blocking, so that a FIFO of that name cannot hang the run.
    Descriptor held(
        ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (held.fd < 0) {
      if (errno != ENOENT) FailWith(errno, name);
      if (attempt == kLockAttempts) FailWith(ENOENT, name);
      Creation made = Create();
      if (made == Creation::kExists) {
        struct stat link;
        if (::lstat(name.c_str(), &link) == 0 && S_ISLNK(link.st_mode) &&
            ::stat(name.c_str(), &link) != 0 && errno == ENOENT) {
          FailWith(EACCES, name);  // a link that leads nowhere
        }
      }
      heading_due = made == Creation::kEmpty;
      continue;  // open what is there now
    }
    struct stat opened;
    if (::fstat(held.fd, &opened) != 0) FailWith(errno, name);
    // A FIFO, a device or a directory would hang, swallow or refuse what
    // is written; only a regular file (or a link to one) will do.
    if (!S_ISREG(opened.st_mode)) FailWith(EACCES, name);
    record_lock_ = false;
    if (!WaitForLock(held, opened)) {
      if (attempt == kLockAttempts) FailWith(EBUSY, name);
      continue;
    }
    // The name may have been taken away or given to another file while
    // this run waited; the lock counts only on the file the name leads to.
    struct stat now;
    if (::fstat(held.fd, &now) != 0) FailWith(errno, name);
    bool still =
        ::stat(name.c_str(), &at_lock_) == 0 && SameFile(now, at_lock_);
    if (!still) {
      if (attempt == kLockAttempts) FailWith(EBUSY, name);
      continue;
    }
    if (heading_due && now.st_size == 0) {
      WriteHeading();
      if (::stat(name.c_str(), &at_lock_) != 0) FailWith(errno, name);
    }
    kept_ = now;
    kept_fd_ = held.Release();
    locked_ = true;
    return;
  }
}

bool Collection::WaitForLock(Descriptor& held, const struct stat& opened) {
  const std::string& name = options_.name;
  LockWait wait;
  for (;;) {
    int error = 0;
    if (record_lock_) {
      if (TryRecordLock(held.fd, &error)) return true;
    } else {
      if (::flock(held.fd, LOCK_EX | LOCK_NB) == 0) return true;
      error = errno;
      if (FlockUnsupported(error)) {
        // Where the file system has no flock(), a record lock on the whole
        // file; it needs a descriptor open for writing.
        Descriptor writable(::open(name.c_str(), O_RDWR | O_APPEND |
                                                     O_NONBLOCK | O_NOCTTY |
                                                     O_CLOEXEC));
        if (writable.fd < 0) FailWith(errno, name);
        struct stat again;
        if (::fstat(writable.fd, &again) != 0) FailWith(errno, name);
        if (!SameFile(opened, again)) return false;  // replaced meanwhile
        held.Reset(writable.Release());
        record_lock_ = true;
        continue;
      }
    }
    if (error == EINTR) continue;
    if (error != EWOULDBLOCK && error != EAGAIN && error != EACCES)
      FailWith(error, name);
    wait.Pause();
  }
}

void Collection::Unlock() {
  if (!locked_) return;
  locked_ = false;
  // The descriptor stays open for the next batch. Where letting go fails,
  // closing it lets the lock go all the same; nothing was written through
  // it, so there is nothing to report.
  int released;
  if (record_lock_) {
    struct flock whole {};
    whole.l_type = F_UNLCK;
    whole.l_whence = SEEK_SET;
    released = ::fcntl(kept_fd_, F_OFD_SETLK, &whole);
  } else {
    released = ::flock(kept_fd_, LOCK_UN);
  }
  if (released != 0) {
    ::close(kept_fd_);
    kept_fd_ = -1;
  }
}

void Collection::MergeByRereading(std::string_view text, std::int64_t* appended) {
  Lock();
  TextFile file(options_.buffer_size);
  file.OpenRead(options_.name);
  bool found = false;
  while (!file.AtEnd()) {
    common::StoredText line = file.ReadText<255>();
    file.SkipLine();
    if (line.view() == text) found = true;
  }
  file.Close();
  file.OpenAppend(options_.name);
  if (!found) {
    WriteRecord(file, text);
    ++*appended;
  }
  file.Close();
}

void Collection::MergeLine(std::string_view text, std::int64_t* appended) {
  if (merge_ == Merge::kRereading) {
    MergeByRereading(text, appended);
    return;
  }
  if (index_ != nullptr && !index_->Covers(text)) {
    // A line the probing pass did not look for: read the file for all.
    probe_for_.clear();
    DropIndex();
  }
  if (index_ == nullptr) {
    MergeBuildingIndex(text, appended);
    return;
  }
  if (index_->Contains(text)) return;
  if (!locked_) {
    Lock();
    // Taken only now: the file may have changed since it was looked at
    // before the batch.
    if (!(IdentityOf(at_lock_) == left_)) {
      DropIndex();
      MergeBuildingIndex(text, appended);
      return;
    }
  }
  Append(text, appended);
}

void Collection::PlanBatch(std::span<const common::LineText> lines,
                           double batches_after) {
  probe_for_.clear();
  if (merge_ == Merge::kRereading || index_ != nullptr) return;
  struct stat st;
  if (::stat(options_.name.c_str(), &st) != 0) return;  // the merge reports it
  const double size = static_cast<double>(st.st_size);
  // Reading a small file into an index of every line costs next to nothing,
  // and the index serves every later batch.
  if (size < static_cast<double>(options_.probe_from_bytes)) return;
  // Probing as long as all the probing passes, those done and those to be
  // expected, cost less than one read into an index of every line.
  if (static_cast<double>(probed_bytes_) + (1 + batches_after) * size >=
      kIndexCost * size) {
    return;
  }
  for (const common::LineText& line : lines) probe_for_.push_back(line.view());
}

// The first merge of a run, the first after someone else changed the file,
// and the first of each batch that probes: every file operation of the
// rule, in its order, so that a missing, unreadable or read-only file fails
// the same way; the one read of the file fills the index on the way.
void Collection::MergeBuildingIndex(std::string_view text, std::int64_t* appended) {
  Lock();
  TextFile file(options_.buffer_size);
  file.OpenRead(options_.name);
  int fd = ::open(options_.name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Readable a moment ago; without a second handle there is no index.
    file.Close();
    RereadFromNowOn();
    MergeByRereading(text, appended);
    return;
  }
  auto index = std::make_unique<LineIndex>(fd, options_.max_cache_bytes);
  bool probing =
      std::find(probe_for_.begin(), probe_for_.end(), text) != probe_for_.end();
  if (probing) index->KeepOnly(probe_for_);
  // Collection records run to some 50 bytes; a guess too high costs
  // nothing, as pages never written take no memory.
  if (!probing) index->Reserve(static_cast<std::size_t>(file.TextSize() / 40));
  bool fits = true;
  for (;;) {
    std::int64_t at = file.TextPos();
    std::string_view bytes = file.ReadRaw();
    if (bytes.empty()) break;
    if (fits) fits = index->Feed(bytes, at);
  }
  // Reading stops at the first 0x1A, if there is one.
  std::int64_t stopped_at = file.TextPos();
  std::int64_t size = file.TextSize();
  bool stopped_at_mark = stopped_at < size;
  file.Close();
  if (!fits) {
    // Offsets beyond what an entry holds: the rule as it stands from here on.
    index.reset();
    RereadFromNowOn();
    MergeByRereading(text, appended);
    return;
  }
  if (probing) probed_bytes_ += size;
  bool found = index->Contains(text);
  file.OpenAppend(options_.name);
  std::int64_t end = file.TextPos();
  if (!found) WriteRecord(file, text);
  file.Close();
  index_ = std::move(index);
  merge_ = probing ? Merge::kProbing : Merge::kIndexed;
  appends_unseen_ = stopped_at_mark && stopped_at < end;
  if (!found) {
    ++*appended;
    IndexAppendedRecord(text, end);
  }
  NoteHowThisRunLeavesTheFile();
  // A cut can bring a mark that lay further back into the last 128 bytes;
  // the next merge will cut there. Let it run the whole rule again.
  if (appends_unseen_ && index_ != nullptr && MarkNearEnd()) DropIndex();
}

bool Collection::MarkNearEnd() const {
  common::UniqueFd fd(::open(options_.name.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) return true;
  char tail[TextFile::kEndMarkWindow];
  off_t window = st.st_size < TextFile::kEndMarkWindow ? st.st_size : TextFile::kEndMarkWindow;
  ssize_t got = ::pread(fd.get(), tail, static_cast<std::size_t>(window), st.st_size - window);
  return got < 0 || std::memchr(tail, common::kEndOfFileMark, static_cast<std::size_t>(got));
}

void Collection::WriteRecord(TextFile& file, std::string_view text) {
  file.WriteText(text);
  file.WriteLine();
}

void Collection::Append(std::string_view text, std::int64_t* appended) {
  // The index knows the file as this run left it: no mark near its end, so
  // opening it for appending would cut nothing. It stays open while nobody
  // else changes the file; each record still goes out in one write of its
  // own.
  std::int64_t at = left_.size;
  if (!appender_.is_open()) appender_.OpenAppendKnown(options_.name, at);
  WriteRecord(appender_, text);
  appender_.Flush();
  appended_this_batch_ = true;
  ++*appended;
  left_.size = at + static_cast<std::int64_t>(text.size()) + 2;
  IndexAppendedRecord(text, at);
}

void Collection::EndOfBatch() {
  if (appended_this_batch_ && appender_.is_open()) {
    struct stat st;
    if (::fstat(appender_.descriptor(), &st) != 0)
      FailWith(errno, options_.name);
    if (index_ != nullptr && st.st_size != left_.size) {
      // Someone else wrote to the file too: the next merge reads it anew.
      DropIndex();
    } else {
      left_ = IdentityOf(st);
    }
  }
  appended_this_batch_ = false;
  Unlock();
  // A probing pass answered for this batch's lines only.
  if (merge_ == Merge::kProbing) DropIndex();
  probe_for_.clear();
}

void Collection::EndOfRun() {
  EndOfBatch();
  if (appender_.is_open()) appender_.Close();
  if (kept_fd_ >= 0) ::close(std::exchange(kept_fd_, -1));
}

void Collection::DropIndex() {
  index_.reset();
  if (appender_.is_open()) appender_.Close();
  appended_this_batch_ = false;
  if (merge_ != Merge::kRereading) merge_ = Merge::kFirst;
}

void Collection::RereadFromNowOn() {
  DropIndex();
  merge_ = Merge::kRereading;
}

void Collection::IndexAppendedRecord(std::string_view text, std::int64_t at) {
  if (std::memchr(text.data(), common::kEndOfFileMark, text.size()) != nullptr) {
    // The next merge would cut the file at this mark; only the rule itself
    // keeps that straight.
    RereadFromNowOn();
    return;
  }
  if (!appends_unseen_) {
    std::string record(text);
    record += "\r\n";
    if (!index_->Feed(record, at, /*cached=*/true)) RereadFromNowOn();
  }
}

void Collection::NoteHowThisRunLeavesTheFile() { left_ = IdentityNow(); }

Collection::Identity Collection::IdentityOf(const struct stat& st) {
  return {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

Collection::Identity Collection::IdentityNow() const {
  struct stat st;
  if (::stat(options_.name.c_str(), &st) != 0) return Identity{};
  return IdentityOf(st);
}

void Collection::CheckForOutsideChange() {
  if (index_ != nullptr && IdentityNow() == left_) {
    // The index answers for the file as this run left it; the lock waits
    // until a line has to be written.
    return;
  }
  Lock();
  if (index_ != nullptr) DropIndex();
}

}  // namespace scanner
