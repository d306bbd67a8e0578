// tag_peer.cc: what a programmer might write in an afternoon to do the
// scanner's job, as the benchmark's peer: merges the tag lines of FILE into
// PESQUIN.TXT in the current directory, each line once, under one header.
//
//   tag_peer FILE
//
// Same rules as the scanner: a line ends at CR, CR LF or an end-of-file
// mark (0x1A, stepped over; a lone LF is an ordinary byte); a tag line has
// its first "..." at its first or second byte, and only its first 80 bytes
// count and are stored; the collection is read up to its first mark, and a
// mark in its last 128 bytes is cut before appending. The collection's
// records and the new lines go into one open-addressing table (linear
// probing, 12 bytes a slot, grown at three quarters full); a record is looked at in the file only when its
// hash matches, and kept in memory from then on. New records are written in
// pieces of about 1 MiB. No screen, no lock, no progress bar: the cost of
// the job alone. Exit code 0, or 1 with a message on a failure.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t kRecordBytes = 80, kChunk = 4 << 20, kWriteAt = 1 << 20;
constexpr char kName[] = "PESQUIN.TXT";

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "tag_peer: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

std::uint64_t Hash(std::string_view s) {
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ s.size();
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    h = (h ^ w) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 29;
  }
  std::uint64_t tail = 0;
  std::memcpy(&tail, s.data() + i, s.size() - i);
  h = (h ^ tail) * 0xC4CEB9FE1A85EC53ull;
  return h ^ (h >> 32);
}

// Distinct records in open addressing: per slot 32 bits of the hash (0:
// empty), which also give its place, and where the bytes are: 16 more bits
// of the hash, the length, and an offset into the collection file or, once
// a record has matched or is new, into `kept_`.
class Table {
 public:
  explicit Table(int file) : file_(file), tags_(1 << 16), where_(1 << 16) {}

  // A record of the collection; duplicates in the file do no harm.
  void AddFromFile(std::string_view line, std::uint64_t offset) {
    Grow();
    std::uint64_t h = Hash(line);
    std::size_t i = Free(Tag(h));
    tags_[i] = Tag(h), where_[i] = Where(h, line.size(), offset, false);
    ++count_;
  }

  // True when the line was not there before; it is there from now on
  // unless `forget`.
  bool Insert(std::string_view line, bool forget) {
    Grow();
    std::uint64_t h = Hash(line);
    std::uint32_t tag = Tag(h);
    std::uint64_t check = Where(h, line.size(), 0, false);
    for (std::size_t i = tag & Mask(); tags_[i] != 0; i = (i + 1) & Mask()) {
      if (tags_[i] == tag && (where_[i] & kCheckBits) == check && Same(where_[i], line)) {
        return false;
      }
    }
    if (forget) return true;
    std::size_t i = Free(tag);
    tags_[i] = tag, where_[i] = Where(h, line.size(), kept_.size(), true);
    kept_.append(line);
    ++count_;
    return true;
  }

 private:
  static constexpr std::uint64_t kOffsetBits = (std::uint64_t{1} << 40) - 1,
                                 kKept = std::uint64_t{1} << 63,
                                 kCheckBits = ~(kOffsetBits | kKept);
  static std::uint32_t Tag(std::uint64_t h) {
    return static_cast<std::uint32_t>(h) | (static_cast<std::uint32_t>(h) == 0);
  }
  static std::uint64_t Where(std::uint64_t h, std::size_t length, std::uint64_t at, bool kept) {
    return (kept ? kKept : 0) | std::uint64_t{length} << 56 | (h >> 32 & 0xFFFF) << 40 | at;
  }
  std::size_t Mask() const { return tags_.size() - 1; }
  std::size_t Free(std::uint32_t tag) const {
    std::size_t i = tag & Mask();
    while (tags_[i] != 0) i = (i + 1) & Mask();
    return i;
  }

  // The bytes behind a slot whose hash bits and length match the line's.
  bool Same(std::uint64_t& where, std::string_view line) {
    std::uint64_t at = where & kOffsetBits;
    if (where & kKept) return std::string_view(kept_).substr(at, line.size()) == line;
    char bytes[kRecordBytes];
    if (pread(file_, bytes, line.size(), static_cast<off_t>(at)) !=
        static_cast<ssize_t>(line.size())) {
      Die("cannot read the collection again");
    }
    if (std::memcmp(bytes, line.data(), line.size()) != 0) return false;
    where = (where & ~kOffsetBits) | kKept | kept_.size();  // in memory from now on
    kept_.append(line);
    return true;
  }

  void Grow() {
    if (count_ * 4 < tags_.size() * 3) return;
    std::vector<std::uint32_t> tags(tags_.size() * 2);
    std::vector<std::uint64_t> where(tags.size());
    tags.swap(tags_), where.swap(where_);
    for (std::size_t j = 0; j < tags.size(); ++j) {
      if (tags[j] == 0) continue;
      std::size_t i = Free(tags[j]);
      tags_[i] = tags[j], where_[i] = where[j];
    }
  }

  int file_;
  std::vector<std::uint32_t> tags_;
  std::vector<std::uint64_t> where_;
  std::size_t count_ = 0;
  std::string kept_;
};

// Splits what `read` delivers into DOS lines and hands each line's first
// 80 bytes, its whole length and its offset to `line`. With `to_mark`,
// stops at the first mark and returns its offset; else returns the size.
template <class Read, class Line>
std::uint64_t EachLine(Read read, Line line, bool to_mark) {
  std::vector<char> buffer(kChunk);
  std::string carried;  // the start of a line that runs on into the next chunk
  std::uint64_t offset = 0, start = 0, length = 0;
  bool after_cr = false;
  for (std::size_t got; (got = read(buffer.data(), buffer.size())) > 0; offset += got) {
    const char *p = buffer.data(), *end = p + got, *mark = nullptr;
    while (p < end) {
      if (after_cr) {
        after_cr = false;
        if (*p == '\n') {
          ++p, start = offset + (p - buffer.data());
          continue;
        }
      }
      if (mark == nullptr || mark < p) {
        mark = static_cast<const char*>(std::memchr(p, 0x1A, end - p));
        if (!mark) mark = end;
      }
      const char* cr = static_cast<const char*>(std::memchr(p, '\r', mark - p));
      const char* stop = cr ? cr : mark;
      std::size_t n = stop - p;
      if (stop != end && length == 0) {  // the whole line in this chunk
        line(std::string_view(p, std::min(n, kRecordBytes)), n, start);
      } else {
        if (carried.size() < kRecordBytes) {
          carried.append(p, std::min(n, kRecordBytes - carried.size()));
        }
        length += n;
        if (stop == end) break;
        line(std::string_view(carried), length, start);
        carried.clear(), length = 0;
      }
      if (*stop == '\x1A' && to_mark) return offset + (stop - buffer.data());
      after_cr = *stop == '\r';
      p = stop + 1, start = offset + (p - buffer.data());
    }
  }
  if (length > 0) line(std::string_view(carried), length, start);
  return offset;
}

bool IsTagLine(std::string_view s) {
  return s.size() >= 3 && (s.substr(0, 3) == "..." || s.substr(1).starts_with("..."));
}

class Output {
 public:
  explicit Output(int fd) : fd_(fd) {}
  void Add(std::string_view record) {
    pending_.append(record).append("\r\n");
    if (pending_.size() >= kWriteAt) Flush();
  }
  void Flush() {
    for (std::size_t done = 0; done < pending_.size();) {
      ssize_t n = write(fd_, pending_.data() + done, pending_.size() - done);
      if (n < 0 && errno != EINTR) Die("cannot write the collection");
      if (n > 0) done += n;
    }
    pending_.clear();
  }

 private:
  int fd_;
  std::string pending_;
};

std::string Header(const char* name) {
  std::time_t now = std::time(nullptr);
  char stamp[40];
  std::strftime(stamp, sizeof stamp, "%d/%m/%Y - %H:%M:%S", std::localtime(&now));
  std::string upper = name;
  for (char& c : upper) c = (c >= 'a' && c <= 'z') ? c - 32 : c;
  return ("\r\n" + std::string(stamp) + " - Scaned File: " + upper + "\r\n").substr(0, 80);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tag_peer FILE\n");
    return 2;
  }
  int source = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (source < 0) Die(argv[1]);
  int collection = open(kName, O_RDWR | O_CLOEXEC);
  const bool created = collection < 0 && errno == ENOENT;
  if (created) collection = open(kName, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (collection < 0) Die(kName);
  struct stat st;
  if (fstat(collection, &st) != 0) Die(kName);
  auto reader = [](int fd) {
    return [fd](char* to, std::size_t n) {
      ssize_t got;
      while ((got = read(fd, to, n)) < 0 && errno == EINTR) {}
      if (got < 0) Die("cannot read");
      return static_cast<std::size_t>(got);
    };
  };
  Table table(collection);
  auto keep = [&](std::string_view line, std::uint64_t length, std::uint64_t at) {
    // Longer records never equal a tag line, which holds 80 bytes at most.
    if (length > 0 && length <= kRecordBytes) table.AddFromFile(line, at);
  };
  const std::uint64_t read_to = EachLine(reader(collection), keep, true);
  // A mark among the last 128 bytes goes; appending starts where it was.
  off_t size = st.st_size, tail = size < 128 ? 0 : size - 128;
  char last[128];
  ssize_t got = pread(collection, last, static_cast<std::size_t>(size - tail), tail);
  if (got < 0) Die(kName);
  if (const void* m = std::memchr(last, 0x1A, static_cast<std::size_t>(got))) {
    size = tail + (static_cast<const char*>(m) - last);
    if (ftruncate(collection, size) != 0) Die(kName);
  }
  if (lseek(collection, size, SEEK_SET) < 0) Die(kName);
  // Behind a mark that stays, what this run appends is never read back, so
  // a line that comes again is appended again.
  const bool unseen = read_to < static_cast<std::uint64_t>(size);
  Output out(collection);
  if (created) {
    std::string rule(23, ' ');
    out.Add("");
    out.Add(rule + "Varnobelquist v2.0 by Oskavrindel");
    out.Add(rule + std::string(33, '\xCD'));
  }
  out.Add(Header(argv[1]));
  std::size_t stored = 0;
  EachLine(reader(source), [&](std::string_view line, std::uint64_t, std::uint64_t) {
    if (IsTagLine(line) && table.Insert(line, unseen)) out.Add(line), ++stored;
  }, false);
  out.Flush();
  if (close(collection) != 0) Die(kName);
  std::fprintf(stderr, "%zu TagLines grabados!\n", stored);
  return 0;
}
