// collection.cc: merging lines into the collection file.
#include "scanner/collection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "common/text.h"
#include "common/unique_fd.h"
#include "scanner/banner.h"

namespace scanner {

using common::TextFile;

// Enough for any record, so that each reaches the file in one write.
constexpr std::size_t kRecordBufferSize = 512;

bool Collection::Identity::operator==(const Identity& other) const {
  return known && other.known && device == other.device && inode == other.inode &&
         size == other.size && modified.tv_sec == other.modified.tv_sec &&
         modified.tv_nsec == other.modified.tv_nsec &&
         changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

Collection::Collection(Options options) : options_(std::move(options)) {}

Collection::~Collection() = default;

void Collection::CreateWithHeading() {
  TextFile file(kRecordBufferSize);
  file.Create(options_.name);
  for (const common::ScreenText& line : common::BannerLines(kScannerBanner)) {
    file.WriteText(line);
    file.WriteLine();
  }
  file.Close();
}

void Collection::MergeByRereading(std::string_view text, std::int64_t* appended) {
  if (!common::FileExists(options_.name)) CreateWithHeading();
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
  if (options_.reread_always) {
    MergeByRereading(text, appended);
    return;
  }
  if (index_ == nullptr) {
    MergeBuildingIndex(text, appended);
    return;
  }
  if (index_->Contains(text)) return;
  Append(text, appended);
}

// The first merge of a run, and the first after someone else changed the
// file: every file operation of the rule, in its order, so that a missing,
// unreadable or read-only file fails the same way; the one read of the
// file fills the index on the way.
void Collection::MergeBuildingIndex(std::string_view text, std::int64_t* appended) {
  if (!common::FileExists(options_.name)) CreateWithHeading();
  TextFile file(options_.buffer_size);
  file.OpenRead(options_.name);
  int fd = ::open(options_.name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Readable a moment ago; without a second handle there is no index.
    file.Close();
    options_.reread_always = true;
    MergeByRereading(text, appended);
    return;
  }
  auto index = std::make_unique<LineIndex>(fd, options_.max_table_bytes,
                                           options_.max_cache_bytes);
  // Collection records run to some 50 bytes; guessing a little low costs
  // at most one step of growth.
  index->Reserve(static_cast<std::size_t>(file.TextSize() / 64));
  bool fits = true;
  for (;;) {
    std::int64_t at = file.TextPos();
    std::string_view bytes = file.ReadRaw();
    if (bytes.empty()) break;
    if (fits) fits = index->Feed(bytes, at);
  }
  // Reading stops at the first 0x1A, if there is one.
  std::int64_t stopped_at = file.TextPos();
  bool stopped_at_mark = stopped_at < file.TextSize();
  file.Close();
  if (!fits) {
    // Too big to index within its cap: the rule as it stands from here on.
    index.reset();
    options_.reread_always = true;
    MergeByRereading(text, appended);
    return;
  }
  bool found = index->Contains(text);
  file.OpenAppend(options_.name);
  std::int64_t end = file.TextPos();
  if (!found) WriteRecord(file, text);
  file.Close();
  index_ = std::move(index);
  blind_ = stopped_at_mark && stopped_at < end;
  if (!found) {
    ++*appended;
    Appended(text, end);
  }
  Remember();
  // A cut can bring a mark that lay further back into the last 128 bytes;
  // the next merge will cut there. Let it run the whole rule again.
  if (blind_ && index_ != nullptr && MarkNearEnd()) DropIndex();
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
  // opening it for appending would cut nothing. It stays open for the rest
  // of the batch; each record still goes out in one write of its own.
  std::int64_t at = left_.size;
  if (!appender_.is_open()) appender_.OpenAppendKnown(options_.name, at);
  WriteRecord(appender_, text);
  appender_.Flush();
  ++*appended;
  left_.size = at + static_cast<std::int64_t>(text.size()) + 2;
  Appended(text, at);
}

void Collection::EndOfBatch() {
  if (!appender_.is_open()) return;
  struct stat st;
  appender_.CloseAndStat(&st);
  if (index_ != nullptr && st.st_size != left_.size) {
    // Someone else wrote to the file too: the next merge reads it anew.
    DropIndex();
    return;
  }
  left_ = IdentityOf(st);
}

void Collection::DropIndex() {
  index_.reset();
  if (appender_.is_open()) appender_.Close();
}

// Brings the index up to what a reread would now see, the record having
// been written at offset `at`.
void Collection::Appended(std::string_view text, std::int64_t at) {
  if (std::memchr(text.data(), common::kEndOfFileMark, text.size()) != nullptr) {
    // The next merge would cut the file at this mark; only the rule itself
    // keeps that straight.
    DropIndex();
    options_.reread_always = true;
    return;
  }
  if (!blind_) {
    std::string record(text);
    record += "\r\n";
    if (!index_->Feed(record, at, /*cached=*/true)) {
      DropIndex();
      options_.reread_always = true;
    }
  }
}

void Collection::Remember() {
  left_ = IdentityNow();
}

Collection::Identity Collection::IdentityOf(const struct stat& st) {
  return {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

Collection::Identity Collection::IdentityNow() const {
  struct stat st;
  if (::stat(options_.name.c_str(), &st) != 0) return Identity{};
  return IdentityOf(st);
}

void Collection::CheckForOutsideChange() {
  if (index_ == nullptr) return;
  if (!(IdentityNow() == left_)) DropIndex();
}

}  // namespace scanner
