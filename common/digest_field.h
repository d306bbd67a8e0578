// digest_field.h: the digest field that each program file carries, and the
// SHA-256 digest of a file image taken with that field zeroed.
//
// The field is a 16-byte marker followed by 32 bytes for the digest. The
// build writes the digest of the finished file into it; at start the
// program finds the field in its own file, zeroes it in a copy, hashes the
// copy and compares. The marker occurs once in a program file, in the field
// itself, so it is never stored in plain form anywhere else.
#ifndef COMMON_DIGEST_FIELD_H_
#define COMMON_DIGEST_FIELD_H_

#include <array>
#include <cstddef>
#include <optional>
#include <span>

namespace common {

inline constexpr std::size_t kDigestMarkerSize = 16;
inline constexpr std::size_t kDigestSize = 32;  // SHA-256
inline constexpr std::size_t kDigestFieldSize = kDigestMarkerSize + kDigestSize;

using DigestMarker = std::array<unsigned char, kDigestMarkerSize>;
using Digest = std::array<unsigned char, kDigestSize>;

// The marker's bytes, for the field's initializer only. Anything that
// searches for the marker takes it from MarkerBytes() instead, which builds
// it at run time, so that searching code does not put a second copy of it
// into the program file.
#define COMMON_DIGEST_MARKER_BYTES                                        \
  0x0d, 0xeb, 0xba, 0x8c, 0xd1, 0xde, 0xdf, 0xba, 0x83, 0x0f, 0x45, 0xc7, \
      0xd7, 0xfd, 0xce, 0xb1

// The marker that heads the digest field.
DigestMarker MarkerBytes();

// Where the digest field stands in a file image.
struct FieldSearch {
  enum class Result { kFound, kMissing, kRepeated };
  Result result = Result::kMissing;
  std::size_t digest_offset = 0;  // first digest byte, when kFound
};

// Looks for the marker followed by room for a digest. Found only when the
// marker occurs exactly once: with two candidates nobody can tell which one
// the program reads, so neither is trusted.
FieldSearch FindDigestField(std::span<const unsigned char> image);

// SHA-256 of the image, which the caller has already zeroed at the field.
// Returns nullopt when libcrypto fails.
std::optional<Digest> ImageDigest(std::span<const unsigned char> image);

// What stamping an image came to.
enum class StampResult { kStamped, kNoMarker, kRepeatedMarker, kHashFailed };

// Zeroes the digest field, hashes the image and writes the digest into the
// field. Stamping a stamped image gives the same bytes again. The image is
// unchanged unless the result is kStamped or kHashFailed.
StampResult StampImage(std::span<unsigned char> image);

// True when the image carries a digest and it is the digest of the image
// with the field zeroed. An all-zero field (an image never stamped) fails.
// The image is a scratch copy: its digest field is left zeroed. When
// `stored` is given and the field was found, it receives the digest that
// the image carried.
bool ImageVerifies(std::span<unsigned char> image, Digest* stored = nullptr);

}  // namespace common

#endif  // COMMON_DIGEST_FIELD_H_
