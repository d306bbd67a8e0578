// self_check.cc: the program's check of its own executable file against the
// digest that the build stamped into it.
#include "common/self_check.h"

#include <array>
#include <cerrno>
#include <cstddef>
#include <vector>

#include "common/digest_field.h"
#include "common/io.h"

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

// True when `digest` is the one this running program holds in memory: the
// file that was read is the file that runs.
bool MatchesMemory(const Digest& digest) {
  for (std::size_t i = 0; i < kDigestSize; ++i) {
    if (digest[i] != kStampField.digest[i]) return false;
  }
  return true;
}

}  // namespace

Digest ThisProgramDigest() {
  Digest digest;
  for (std::size_t i = 0; i < kDigestSize; ++i) digest[i] = kStampField.digest[i];
  return digest;
}

SelfCheck CheckThisProgram() {
  std::vector<unsigned char> image;
  const IoStatus read = ReadWholeFile("/proc/self/exe", &image);
  switch (read.error) {
    case 0:
      break;
    case EMFILE:
    case ENFILE:
    case ENOMEM:
      // Not a word about the program: the system is short of something.
      return {SelfCheck::Verdict::kNotRead, read.error};
    default:
      return {SelfCheck::Verdict::kChanged};
  }
  Digest stored;
  if (!ImageVerifies(image, &stored) || !MatchesMemory(stored)) {
    return {SelfCheck::Verdict::kChanged};
  }
  return {SelfCheck::Verdict::kPasses};
}

}  // namespace common
