// collection.cc: merging lines into the collection file.
#include "scanner/collection.h"

#include <dlfcn.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <optional>
#include <source_location>

#include "common/dos_line_rule.h"
#include "common/failure.h"
#include "common/signals.h"
#include "common/io.h"
#include "common/quiet_thread.h"
#include "common/source_number.h"
#include "common/text.h"
#include "scanner/line_hash.h"
#include "scanner/probe_parts.h"

MOVRI_SOURCE_NUMBER(4);

namespace scanner {

using common::TextFile;

namespace {

// What one read into an index of every line costs, in probing passes over
// the same file.
constexpr double kIndexCost = 6;

// True when the file is empty or ends in CR LF, so that a record appended
// is a line of its own, exactly its text.
bool EndsInLineEnd(int fd, std::int64_t size) {
  if (size == 0) return true;
  if (size < 2) return false;
  char last[2];
  std::size_t got = 0;
  common::IoStatus status = common::PreadAll(fd, last, 2, size - 2, &got);
  return status && got == 2 && last[0] == '\r' && last[1] == '\n';
}

}  // namespace

Collection::Collection(Options options)
    : options_(std::move(options)),
      file_(options_.name, options_.lock_waiting),
      mode_(options_.merge_by_rereading ? Mode::kRereading : Mode::kFirst) {
  // What is held, and the batch that takes it past the mark: 100 records
  // of at most 80 bytes and their line ends.
  queue_.PlanFor(options_.held_bytes + 100 * 82);
}

// An unwound run writes the records of the batches that ended, nothing of
// the one it did not end; closing lets the lock go.
Collection::~Collection() { WriteEndedOnTheWayOut(); }

unsigned Collection::DefaultParts() { return common::ThreadsUpTo(4); }

namespace {

// Held bytes given by a library the tests preload, or -1.
long HeldBytesForTests() {
  using Given = long (*)();
  static const Given given =
      reinterpret_cast<Given>(::dlsym(RTLD_DEFAULT, "movri_held_bytes_for_tests"));
  return given != nullptr ? given() : -1;
}

}  // namespace

std::size_t Collection::DefaultHeldBytes() {
  const long given = HeldBytesForTests();
  return given >= 0 ? static_cast<std::size_t>(given) : std::size_t{256} << 10;
}

int Collection::DefaultLookEvery() { return HeldBytesForTests() == 0 ? 1 : 32; }

unsigned Collection::PartsFor(std::int64_t size) const {
  const std::int64_t part = std::max<std::int64_t>(options_.part_bytes, 1);
  return static_cast<unsigned>(std::clamp<std::int64_t>(size / part, 1, std::max(options_.parts, 1u)));
}

bool Collection::ReadInParts(LineIndex& index, std::int64_t size, unsigned parts,
                             std::int64_t* stopped_at) {
  const PartsRead found =
      index.probe_filter().active()
          ? ProbeInParts(file_.fd(), size, index.probe_filter(), LineIndex::kLongestLine, parts,
                         options_.piece_bytes)
          : index.IndexInParts(size, parts, options_.piece_bytes);
  // A read that failed before the stop fails the run as a failing read of
  // the whole file does.
  if (found.error != 0)
    common::Fail(common::FailureNumberFor(found.error, options_.name),
                 std::source_location::current());
  // The last line's first bytes, all the splitter keeps of it.
  char tail[LineIndex::kLongestLine + 2];
  const std::int64_t tail_at = found.last_return + 1;
  const std::size_t want = static_cast<std::size_t>(
      std::clamp<std::int64_t>(found.stop - tail_at, 0, sizeof tail));
  std::size_t got = 0;
  if (want > 0) {
    common::IoStatus status = common::PreadAll(file_.fd(), tail, want, tail_at, &got);
    if (!status)
      common::Fail(common::FailureNumberFor(status.error, options_.name),
                   std::source_location::current());
  }
  // A file cut short meanwhile ends where the read found its end.
  *stopped_at = got < want ? tail_at + static_cast<std::int64_t>(got) : found.stop;
  return index.TakePartsRead(found, std::string_view(tail, got));
}

bool Collection::ProbingPays(double size, double batches_after) const {
  // Reading a small file into an index of every line costs next to nothing,
  // and the index serves every later batch.
  if (size < static_cast<double>(options_.probe_from_bytes)) return false;
  return static_cast<double>(probed_bytes_) + (1 + batches_after) * size <
         kIndexCost * size;
}

void Collection::PlanBatch(std::span<const common::LineText> lines,
                           double batches_after) {
  probe_for_.clear();
  if (mode_ == Mode::kRereading || index_ != nullptr || !file_.held()) return;
  if (!ProbingPays(static_cast<double>(file_.SizeNow()), batches_after)) return;
  for (const common::LineText& line : lines) probe_for_.push_back(line.view());
}

void Collection::CheckForOutsideChange() {
  if (!file_.held()) {
    file_.OpenAndLock();
    return;
  }
  // A look before every batch took 7% of the time of a run of only new
  // lines; every write looks anyway.
  if (++batches_unlooked_ < options_.look_every) return;
  LookAtFile();
}

bool Collection::LookAtFile() {
  // The lock keeps other runs out; an editor's save, a rename over the
  // name or a write by a program that takes no lock is seen here.
  batches_unlooked_ = 0;
  FileIdentity now;
  const bool same_file = file_.LookAtName(&now);
  // Emptied by someone else: headed again, as at a run's start (a file
  // the name leads to now was checked as at the start).
  // A file this run itself cut to nothing, with records still to write,
  // is as the run left it (where none are queued and no index is kept, the
  // run's last view of the file may be old).
  const bool as_left = same_file && now == left_;
  // Not to be written by a handler where they were decided.
  if (!as_left) queue_.Withdraw();
  if (same_file && (!as_left || (index_ == nullptr && queue_.empty())))
    file_.HeadIfEmpty(now.size);
  if (index_ != nullptr && !as_left) DropIndex();
  return as_left;
}

void Collection::MergeByRereading(std::string_view text, std::int64_t* appended) {
  file_.OpenAndLock();
  appended_ = appended;
  WriteHeld();
  TextFile reader(options_.buffer_size);
  reader.ReadFrom(file_.fd(), file_.name());
  bool found = false;
  while (!reader.AtEnd()) {
    common::StoredText line = reader.ReadText<255>();
    reader.SkipLine();
    if (line.view() == text) found = true;
  }
  reader.Close();
  FileIdentity seen;
  std::int64_t end = file_.CutEndMark(&seen);
  // Found empty: emptied by someone else since this run headed it.
  if (seen.size == 0) end = file_.HeadIfEmpty(0);
  if (!found) AppendNow(text, end, appended);
}

void Collection::MergeLine(std::string_view text, std::int64_t* appended) {
  appended_ = appended;
  MergeHashed(text, LineHash(text), appended);
}

void Collection::MergeLines(std::span<const common::LineText> lines,
                            std::int64_t* appended) {
  hashes_.resize(lines.size());
  for (std::size_t k = 0; k < lines.size(); ++k) hashes_[k] = LineHash(lines[k].view());
  MergeLines(lines, hashes_, appended);
}

void Collection::MergeLines(std::span<const common::LineText> lines,
                            std::span<const std::uint64_t> hashes, std::int64_t* appended) {
  // The count that merging held records again takes back from.
  appended_ = appended;
  // A hash taken elsewhere is the one the index files the line under.
  for (std::size_t k = 0; k < lines.size(); ++k) assert(hashes[k] == LineHash(lines[k].view()));
  // The lookups of a batch are independent of each other: asking for all
  // their slots first lets their cache misses overlap, and so does asking
  // next, those slots in, for the cached bytes they point to (the compare
  // of those bytes went from 10% to 4% of the scan's time on the 1 GiB
  // dense benchmark base). An index built or built anew during a merge is
  // asked for the lines still to come.
  const LineIndex* prefetched = nullptr;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (index_ != nullptr && index_.get() != prefetched) {
      for (std::size_t j = k; j < lines.size(); ++j) index_->Prefetch(hashes[j]);
      for (std::size_t j = k; j < lines.size(); ++j) index_->PrefetchText(hashes[j]);
      prefetched = index_.get();
    }
    MergeHashed(lines[k].view(), hashes[k], appended);
  }
}

void Collection::MergeHashed(std::string_view text, std::uint64_t hash,
                             std::int64_t* appended) {
  if (mode_ == Mode::kRereading) {
    MergeByRereading(text, appended);
    return;
  }
  LineIndex::Answer answer =
      index_ != nullptr ? index_->Find(text, hash) : LineIndex::Answer::kNotCovered;
  if (index_ != nullptr && answer == LineIndex::Answer::kNotCovered) {
    // A line the probing pass did not look for: read the file for all.
    probe_for_.clear();
    DropIndex();
  }
  if (index_ == nullptr) {
    MergeBuildingIndex(text, hash, appended);
    return;
  }
  // The index knows every record queued (confirmed from the queue's own
  // bytes while they wait), but behind a mark that stays, where a reread
  // finds none of the records appended, and the index learns none of them.
  if (answer == LineIndex::Answer::kPresent) return;
  QueueRecord(text, hash, appended);
}

// The first merge of a run, the first after someone else changed the file,
// and the first of each batch that probes: the steps of rereading, in their
// order, so that a file that cannot be read or written fails the same way;
// the one read of the file fills the index on the way.
void Collection::MergeBuildingIndex(std::string_view text, std::uint64_t hash,
                                    std::int64_t* appended) {
  file_.OpenAndLock();
  // Records held go in first (or are merged again, which may leave an index
  // or rereading behind: then this merge is one like any other).
  if (!queue_.empty()) {
    WriteHeld();
    if (index_ != nullptr || mode_ == Mode::kRereading) {
      MergeHashed(text, hash, appended);
      return;
    }
  }
  // What the file is like as it is read: any change before the cut below
  // is someone else's, which the index may have missed.
  const FileIdentity as_read = file_.IdentityNow();
  const bool probing =
      std::find(probe_for_.begin(), probe_for_.end(), text) != probe_for_.end();
  auto index = std::make_unique<LineIndex>(file_.fd(), options_.max_cache_bytes);
  if (probing) index->KeepOnly(probe_for_);
  std::int64_t stopped_at = 0;
  if (!ReadIntoIndex(*index, as_read.size, probing, &stopped_at)) {
    // The index can hold no more lines: rereading from here on.
    index.reset();
    RereadFromNowOn();
    MergeByRereading(text, appended);
    return;
  }
  if (probing) probed_bytes_ += as_read.size;
  FileIdentity seen;
  std::int64_t end = file_.CutEndMark(&seen);
  // Found empty: emptied by someone else since this run headed it. The
  // file is then the heading alone, which holds no mark, and no line of
  // it is a tag line.
  if (seen.size == 0) stopped_at = end = file_.HeadIfEmpty(0);
  // How this run leaves the file: as seen, or as its cut or heading made it.
  left_ = end == seen.size ? seen : file_.IdentityNow();
  const bool found = index->Find(text, hash) == LineIndex::Answer::kPresent;
  if (MarksNeedRereading(stopped_at, end)) {
    index.reset();
    RereadFromNowOn();
    if (!found) AppendNow(text, end, appended);
    return;
  }
  UseIndex(std::move(index), probing, end, !(seen == as_read));
  if (!found) QueueRecord(text, hash, appended);
}

void Collection::UseIndex(std::unique_ptr<LineIndex> index, bool probing,
                          std::int64_t end, bool stale) {
  queue_.Start(end, EndsInLineEnd(file_.fd(), end));
  index_ = std::move(index);
  index_stale_ = stale;
  mode_ = probing ? Mode::kProbing : Mode::kIndexed;
}

bool Collection::ReadIntoIndex(LineIndex& index, std::int64_t size, bool probing,
                               std::int64_t* stopped_at) {
  // A file bigger than the buffer is read in chunks at once by threads: a
  // probing pass then takes little more than the time of reading their
  // share, and an index of every line has its lines split, hashed and
  // filed by them. One that fits is read at once, with no thread.
  // An index of every line keeps its threads busy hashing and filing, not
  // waiting on reads: it takes twice the threads a probing pass does, as
  // many as the processors run (4M records: the read 24 to 15 ms).
  if (size > static_cast<std::int64_t>(options_.buffer_size)) {
    const unsigned parts = PartsFor(size);
    return ReadInParts(index, size, probing ? parts : common::ThreadsUpTo(2 * parts), stopped_at);
  }
  return ReadInOne(index, size, probing, stopped_at);
}

bool Collection::ReadInOne(LineIndex& index, std::int64_t size, bool probing,
                           std::int64_t* stopped_at) {
  TextFile reader(options_.buffer_size);
  reader.ReadFrom(file_.fd(), file_.name());
  // Collection records run to some 50 bytes; a guess too high costs
  // nothing, as pages never written take no memory.
  if (!probing) index.Reserve(static_cast<std::size_t>(size / 40));
  bool fits = true;
  for (;;) {
    std::int64_t at = reader.TextPos();
    std::string_view bytes = reader.ReadRaw();
    if (bytes.empty()) break;
    if (fits) fits = index.Feed(bytes, at);
  }
  // Reading stops at the first 0x1A, if there is one.
  *stopped_at = reader.TextPos();
  reader.Close();
  return fits;
}

bool Collection::MarksNeedRereading(std::int64_t stopped_at, std::int64_t end) {
  // A 0x1A left before the window an append cuts: a reread stops there, so
  // nothing appended behind it is ever seen, and the window only moves away
  // from it. Unless another mark lies in the window now: the next append
  // would cut there, and only rereading keeps that straight.
  appends_unseen_ = stopped_at < end;
  if (!appends_unseen_) return false;
  std::int64_t mark = -1;
  if (common::IoStatus s = common::EndMarkNearEnd(file_.fd(), end, &mark); !s)
    common::Fail(common::FailureNumberFor(s.error, options_.name), std::source_location::current());
  return mark >= 0;
}

void Collection::QueueRecord(std::string_view text, std::uint64_t hash,
                             std::int64_t* appended) {
  // Nearly every record is plain, as the copy tells; only one that is not
  // is looked at again for which of the two bytes it holds.
  bool plain = false;
  const std::int64_t at = queue_.Add(text, &plain);
  // The bytes may have moved to make room.
  index_->SetPending(queue_.bytes(), queue_.at());
  ++*appended;
  if (!plain && std::memchr(text.data(), common::kEndOfFileMark, text.size()) != nullptr) {
    // The next merge would cut the file at this mark; only rereading keeps
    // that straight.
    RereadFromNowOn();
    return;
  }
  if (appends_unseen_) return;
  // The index learns the record as a reread will see it: the likeliest to
  // be met again, its bytes at hand. Until it is written, a line the index
  // would have to read back from the file is confirmed from the queued
  // bytes (SetPending).
  // A plain record behind a line end is taken from the lookup's hash;
  // anything else is split as a reread splits it.
  bool fits = plain && queue_.clean_end() && index_->AtLineStart()
                  ? index_->AddAppended(text, hash, at)
                  : index_->Feed(queue_.Last(), at, /*cached=*/true);
  if (!fits) {
    RereadFromNowOn();
    return;
  }
  // Behind a last line with no line end, the record joins that line; a
  // record holding a CR is several lines. Either goes out at once, so that
  // its lines can be read back: the queued records are found whole only.
  if (!queue_.clean_end() || !plain) WriteHeld();
}

void Collection::AppendNow(std::string_view text, std::int64_t at,
                           std::int64_t* appended) {
  std::string record(text);
  record += "\r\n";
  const std::size_t end[] = {record.size()};
  file_.Append(record, end, at);
  ++*appended;
}

void Collection::WriteQueued() {
  if (queue_.empty()) return;
  queue_.Withdraw();
  std::int64_t went_to = 0;
  try {
    went_to = file_.Append(queue_.bytes(), queue_.ends(), queue_.at());
  } catch (...) {
    write_failed_ = true;
    throw;
  }
  const bool where_planned = went_to == queue_.at();
  queue_.Written();
  if (index_ != nullptr) index_->SetPending({}, 0);
  // The file must be as this run found it plus what it wrote; anything
  // else is someone else's change, made since this run looked or during
  // the write, which the next merge must see.
  left_ = file_.IdentityNow();
  if (!where_planned || left_.size != queue_.at()) DropIndex();
}

void Collection::WriteHeld() {
  if (queue_.empty()) return;
  // Merged again just now, against the file as it was read for it: the
  // write checks where it lands, as every write does.
  if (merging_again_) {
    WriteQueued();
    return;
  }
  try {
    // Found as the run left it: the records go in as they were decided.
    if (LookAtFile() && left_.size == queue_.at()) {
      WriteQueued();
      return;
    }
  } catch (...) {
    write_failed_ = true;
    throw;
  }
  MergeAgain();
}

void Collection::MergeAgain() {
  // Copied out first: the queue is filled again by the merges.
  const std::string bytes(queue_.bytes());
  std::vector<std::size_t> ends(queue_.ends().begin(), queue_.ends().end());
  queue_.Forget();
  DropIndex();
  *appended_ -= static_cast<std::int64_t>(ends.size());
  merging_again_ = true;
  try {
    std::size_t start = 0;
    for (std::size_t end : ends) {
      const std::string_view text(bytes.data() + start, end - start - 2);
      MergeHashed(text, LineHash(text), appended_);
      start = end;
    }
    WriteQueued();
  } catch (...) {
    merging_again_ = false;
    throw;
  }
  merging_again_ = false;
}

void Collection::PublishEnded() {
  if (queue_.ended_count() == 0 || left_.size != queue_.at()) return;
  common::EndedRecords file;
  file.fd = file_.fd();
  file.name = file_.name().c_str();
  file.device = left_.device;
  file.inode = left_.inode;
  file.size = left_.size;
  file.modified = left_.modified;
  file.changed = left_.changed;
  queue_.Publish(file);
}

void Collection::WriteEndedOnTheWayOut() noexcept {
  queue_.Withdraw();
  if (write_failed_ || !file_.held() || queue_.ended_count() == 0) return;
  try {
    FileIdentity now;
    if (!file_.NameLeadsToHeld(&now) || !(now == left_) || now.size != queue_.at()) return;
    file_.Append(queue_.ended_bytes(), queue_.ended_ends(), queue_.at());
  } catch (...) {
    // The stop that unwinds the run is the one the user is told of; the
    // lines are still in the scanned file.
  }
}

void Collection::EndOfBatch() {
  if (!file_.held()) return;
  queue_.EndBatch();
  if (index_ != nullptr && index_stale_) DropIndex();
  // A probing pass answered for this batch's lines only.
  if (mode_ == Mode::kProbing) DropIndex();
  probe_for_.clear();
  // Held only while the index that decided them is kept.
  if (index_ == nullptr || queue_.bytes().size() >= options_.held_bytes) {
    WriteHeld();
  } else {
    PublishEnded();
  }
}

void Collection::EndOfRun() {
  EndOfBatch();
  WriteHeld();
  index_.reset();
  file_.Close();
}

void Collection::DropIndex() {
  index_.reset();
  if (mode_ != Mode::kRereading) mode_ = Mode::kFirst;
}

void Collection::RereadFromNowOn() {
  // Records still queued go out first: rereading reads the file itself.
  index_.reset();
  mode_ = Mode::kRereading;
  WriteHeld();
}

}  // namespace scanner
