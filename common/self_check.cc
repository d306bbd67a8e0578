// self_check.cc: the program's check of its own executable file against the
// digest that the build stamped into it.
#include "common/self_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <utility>
#include <vector>

#include "common/digest_field.h"
#include "common/unique_fd.h"

namespace common {
namespace {

// The digest field of this program. The build's stamping step finds it in
// the linked file by its marker and fills in the digest. It is volatile so
// that the compiler neither folds the zeros it starts with into the code
// nor drops it; `used` keeps it even where no code seems to need it.
struct StampField {
  unsigned char marker[kDigestMarkerSize];
  unsigned char digest[kDigestSize];
};
static_assert(sizeof(StampField) == kDigestFieldSize);
[[gnu::used]] const volatile StampField kStampField = {
    {COMMON_DIGEST_MARKER_BYTES}, {}};

// The program file's copy of kUnreadText, kept although nothing uses it.
[[gnu::used]] const volatile std::array<char, sizeof kUnreadText> kUnreadCopy =
    std::to_array(kUnreadText);


// Reads the whole file at `path`. False on any failure.
bool ReadWholeFile(const char* path, std::vector<unsigned char>* bytes) {
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return false;
  // The size is a first guess; reading goes on to the real end of file.
  bytes->resize(static_cast<std::size_t>(info.st_size) + 1);
  std::size_t filled = 0;
  while (true) {
    if (filled == bytes->size()) bytes->resize(bytes->size() * 2);
    ssize_t n =
        ::read(fd.get(), bytes->data() + filled, bytes->size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  bytes->resize(filled);
  return true;
}

// True when `digest` is the one this running program holds in memory: the
// file that was read is the file that runs.
bool MatchesMemory(const Digest& digest) {
  for (std::size_t i = 0; i < kDigestSize; ++i) {
    if (digest[i] != kStampField.digest[i]) return false;
  }
  return true;
}

}  // namespace

bool SelfCheckPasses() {
  std::vector<unsigned char> image;
  if (!ReadWholeFile("/proc/self/exe", &image)) return false;
  Digest stored;
  return ImageVerifies(image, &stored) && MatchesMemory(stored);
}

}  // namespace common
