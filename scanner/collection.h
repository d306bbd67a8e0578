// collection.h: merging tag lines into the collection file PESQUIN.TXT, each
// line once.
#ifndef SCANNER_COLLECTION_H_
#define SCANNER_COLLECTION_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/short_string.h"
#include "common/text_file.h"
#include "scanner/collection_file.h"
#include "scanner/line_index.h"
#include "scanner/record_queue.h"

namespace scanner {

// Merges lines into the collection file: a line is appended, as its bytes
// and CR LF, only when no line of the file equals it. A file that does not
// exist yet is created with the scanner's banner block as its heading.
//
// A run holds the file's exclusive lock from its first merge to its end
// (CollectionFile), so runs in the same directory at the same time give
// exactly what they give one after the other.
//
// Rereading is the plain merge: read the whole file for every line, then
// append when the line was not found. It is kept (MergeByRereading) and
// used when asked for, or where no index can follow the file. Otherwise
// each read of the file fills a LineIndex that answers exactly what a
// reread would have found, and the new records of the batches that ended
// are held while the index is kept, to reach the file in one write once
// they come to about 256 KiB, or at the run's end. Before each write the
// name and the file are looked at: records decided against a file that
// someone else has changed or replaced since are merged again, against the
// file as it is now. A run stopped by a failure, a Ctrl-C or a signal
// writes the records of the batches that ended (in a handler, only to the
// file as the run left it); a run killed outright loses them, never a
// record already stored, and the next run stores them. A run with few lines to merge into a big file
// reads it once per batch, keeping only the lines equal to one of the
// batch's (a probing pass); a run whose lines make it pay reads it once
// into an index of every line, kept for the rest of the run while nobody
// else changes the file.
class Collection {
 public:
  struct Options {
    std::string name = std::string(kCollectionName);
    bool merge_by_rereading = false;  // rereading for every merge
    std::size_t buffer_size = common::TextFile::kDefaultBufferSize;
    std::size_t max_cache_bytes = LineIndex::kDefaultCacheBytes;
    // Files smaller than this are always read into an index of every line.
    std::int64_t probe_from_bytes = 1 << 20;
    // A probing pass, or an index of every line, reads a file bigger than
    // `buffer_size` in chunks of `piece_bytes` by threads, one for each
    // `part_bytes` of the file, up to `parts` of them (at least one).
    unsigned parts = DefaultParts();
    std::int64_t part_bytes = 4 << 20;
    std::size_t piece_bytes = 256 << 10;
    // The records of ended batches are held until they come to this many
    // bytes; 0: each batch's are written as it ends.
    std::size_t held_bytes = DefaultHeldBytes();
    // The name and the file are looked at before a batch once this many
    // batches have begun since the last look (and always before a write).
    int look_every = DefaultLookEvery();
    LockWaiting lock_waiting;
  };

  // The processors there are, up to four.
  static unsigned DefaultParts();
  // About 256 KiB (as fast as 1 MiB on a run of 4 million new lines, with
  // 1.2 MiB less memory), and a look every 32 batches; a library preloaded
  // by the tests may give others (collection_shim.cc): held bytes 0 looks
  // before every batch.
  static std::size_t DefaultHeldBytes();
  static int DefaultLookEvery();

  explicit Collection(Options options);
  Collection() : Collection(Options{}) {}
  ~Collection();

  // Merges one line; adds 1 to *appended when it is to be appended. The
  // record is on disk when the batch ends (at once when rereading). Opens
  // and locks the file first when this run has not yet.
  void MergeLine(std::string_view text, std::int64_t* appended);
  // Merges the lines in order, as MergeLine one by one: each hashed once,
  // and the index's slots for all of them asked of memory before the first
  // lookup.
  void MergeLines(std::span<const common::LineText> lines, std::int64_t* appended);
  // The same for lines whose LineHash is known, `hashes[k]` for `lines[k]`.
  void MergeLines(std::span<const common::LineText> lines, std::span<const std::uint64_t> hashes,
                  std::int64_t* appended);
  // Called before each batch of merges: opens and locks the file at the
  // first; later, if the name leads to another file or someone else changed
  // the file since this run last read or wrote it, the index is dropped and
  // the batch merges against the file as it is now. A file found empty gets
  // the heading first.
  void CheckForOutsideChange();
  // Called before a batch of merges with its lines and how many batches
  // are likely to follow in this run: decides between a probing pass for
  // these lines and an index of every line. Without it the index of every
  // line is built.
  void PlanBatch(std::span<const common::LineText> lines, double batches_after);
  // Called after each batch of merges: its new records join those held,
  // which are written once they are enough, or when the index is dropped.
  // A file that is not what the run found plus what it wrote was changed by
  // someone else meanwhile: the index is dropped. The lock stays held.
  void EndOfBatch();
  // Called once the run's last batch has ended: writes what is held and
  // closes the file, letting the lock go and reporting what closing reports.
  void EndOfRun();
  // True while records of ended batches wait to be written.
  bool holds_records() const { return !queue_.empty(); }

  // Rereading: read the whole file, then append if not found.
  void MergeByRereading(std::string_view text, std::int64_t* appended);

 private:
  // How the lines of the file are being looked up. index_ is set exactly
  // in kProbing and kIndexed, and every change of mode is one of these:
  //
  //   from               on                                       to
  //   (the start)        merge_by_rereading asked for             kRereading
  //   (the start)        otherwise                                kFirst
  //   kFirst             a merge of a line probe_for_ holds       kProbing   (UseIndex)
  //   kFirst             any other merge                          kIndexed   (UseIndex)
  //   kFirst             the read found offsets past an entry's   kRereading (RereadFromNowOn)
  //                      reach, or a 0x1A in the append window
  //   kProbing           a line the pass did not look for         kFirst     (DropIndex)
  //   kProbing           the batch's end                          kFirst     (DropIndex)
  //   kProbing/kIndexed  someone else's change seen: at a look,   kFirst     (DropIndex)
  //                      at a write that lands elsewhere or leaves
  //                      another size, at the batch's end
  //                      (index_stale_)
  //   kProbing/kIndexed  a record holding a 0x1A queued, or one   kRereading (RereadFromNowOn)
  //                      the index cannot take
  //   kRereading         nothing: it stays to the run's end
  //
  // Beside the mode: probe_for_ is set by PlanBatch (in kFirst, where a
  // probing pass pays) and cleared at the batch's end or at a line the pass
  // did not look for; probed_bytes_ only grows, with each probing pass;
  // appends_unseen_ and index_stale_ are set by each read into an index and
  // count only while it is kept.
  enum class Mode {
    kFirst,      // nothing read yet, or the file changed: read it at the next merge
    kProbing,    // an index of the lines equal to one of this batch's
    kIndexed,    // an index of every line
    kRereading,  // rereading, for every merge
  };

  // Whether a probing pass over a file of `size` bytes costs less, with
  // the passes already made and those still to come, than one read into
  // an index of every line.
  bool ProbingPays(double size, double batches_after) const;
  // MergeLine, with the text's LineHash.
  void MergeHashed(std::string_view text, std::uint64_t hash, std::int64_t* appended);
  void MergeBuildingIndex(std::string_view text, std::uint64_t hash,
                          std::int64_t* appended);
  // Reads the whole file from its start into `index` (`probing`: a probing
  // pass), in parts or in one; returns false as Feed does, and in
  // *stopped_at where reading stopped.
  bool ReadIntoIndex(LineIndex& index, std::int64_t size, bool probing,
                     std::int64_t* stopped_at);
  bool ReadInOne(LineIndex& index, std::int64_t size, bool probing, std::int64_t* stopped_at);
  // After a read that stopped at `stopped_at` of a file that ends at `end`:
  // notes whether a 0x1A stays before the end (appends_unseen_); true when
  // another lies where the next append cuts, which only rereading keeps
  // straight.
  bool MarksNeedRereading(std::int64_t stopped_at, std::int64_t end);
  // Takes `index`, read from the file that ends at `end`, for the merges
  // from now on: kProbing or kIndexed. `stale`: the file changed while it
  // was read.
  void UseIndex(std::unique_ptr<LineIndex> index, bool probing, std::int64_t end,
                bool stale);
  // The parts a file of `size` bytes is read in.
  unsigned PartsFor(std::int64_t size) const;
  // Reads the file in parts into `index`, a probing pass or an index of
  // every line; returns false as Feed does, and in *stopped_at where
  // reading stopped.
  bool ReadInParts(LineIndex& index, std::int64_t size, unsigned parts,
                   std::int64_t* stopped_at);
  // Queues a record for the batch's one write.
  void QueueRecord(std::string_view text, std::uint64_t hash, std::int64_t* appended);
  // Appends the record of `text` in a write of its own, at once, to the
  // file that ends at `at`.
  void AppendNow(std::string_view text, std::int64_t at, std::int64_t* appended);
  // Writes the queued records, in one write.
  void WriteQueued();
  // Looks at the name and the file, then writes the queued records, or,
  // where the file was replaced or changed by someone else, merges them
  // again against it as it is now.
  void WriteHeld();
  // The queued records, decided against the file as it was, merged again
  // as one batch, the count taken back first.
  void MergeAgain();
  // Publishes the records of the ended batches for the signal handlers.
  void PublishEnded();
  // On the way out of a run stopped by a failure or a break: the records
  // of the batches that ended, written where the file is as the run left
  // it; never after a failure of the collection's own look or write.
  void WriteEndedOnTheWayOut() noexcept;
  // Looks at the name and the file: a file replaced, or changed since this
  // run last read or wrote it, drops the index; a file emptied gets the
  // heading. True when the file is as this run left it.
  bool LookAtFile();
  // To kFirst, the index gone (kRereading stays).
  void DropIndex();
  // To kRereading, for the rest of the run.
  void RereadFromNowOn();

  Options options_;
  CollectionFile file_;
  Mode mode_ = Mode::kFirst;
  std::unique_ptr<LineIndex> index_;
  // The lines the next probing pass keeps; empty for an index of all.
  std::vector<std::string_view> probe_for_;
  // The hashes of the lines MergeLines is merging, where they are not known.
  std::vector<std::uint64_t> hashes_;
  // Bytes read by probing passes so far, against which building an index
  // of every line is weighed.
  std::int64_t probed_bytes_ = 0;
  // The file as this run last read or wrote it: any difference means
  // another writer.
  FileIdentity left_;
  // The file changed while it was read into the index: the index may lack
  // lines someone else added, or hold some they took away.
  bool index_stale_ = false;
  // The new records, until they are written; the index finds them.
  RecordQueue queue_;
  // A 0x1A stays in the file before its end: a reread stops there, so no
  // line appended behind it is ever seen.
  bool appends_unseen_ = false;
  // The count the last merge was given, which a merge made again corrects.
  std::int64_t* appended_ = nullptr;
  // Batches begun since the name and the file were last looked at.
  int batches_unlooked_ = 0;
  // A look at or a write to the file failed: nothing more goes to it.
  bool write_failed_ = false;
  // Held records are being merged again: their write does not look again.
  bool merging_again_ = false;
};

}  // namespace scanner

#endif  // SCANNER_COLLECTION_H_
