// digest_field.cc: finding the digest field in a file image, and hashing
// and stamping the image.
#include "common/digest_field.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <functional>

namespace common {
namespace {

// The marker with every bit inverted. Built at compile time from the one
// list of marker bytes; the real bytes come back only at run time.
constexpr DigestMarker Inverted(DigestMarker marker) {
  for (unsigned char& byte : marker) byte = static_cast<unsigned char>(~byte);
  return marker;
}
constexpr DigestMarker kInvertedMarker =
    Inverted(DigestMarker{COMMON_DIGEST_MARKER_BYTES});

std::span<unsigned char> DigestBytes(std::span<unsigned char> image,
                                     std::size_t digest_offset) {
  return image.subspan(digest_offset, kDigestSize);
}

}  // namespace

DigestMarker MarkerBytes() {
  DigestMarker marker;
  for (std::size_t i = 0; i < marker.size(); ++i) {
    // A volatile read keeps the optimiser from folding the inversion into a
    // 16-byte constant, which would be a second marker in the program file.
    volatile unsigned char inverted = kInvertedMarker[i];
    marker[i] = static_cast<unsigned char>(~inverted);
  }
  return marker;
}

FieldSearch FindDigestField(std::span<const unsigned char> image) {
  const DigestMarker marker = MarkerBytes();
  const std::boyer_moore_horspool_searcher searcher(marker.begin(),
                                                    marker.end());
  auto hit = std::search(image.begin(), image.end(), searcher);
  if (hit == image.end()) return {};
  if (std::search(hit + 1, image.end(), searcher) != image.end()) {
    return {FieldSearch::Result::kRepeated};
  }
  const auto digest_offset =
      static_cast<std::size_t>(hit - image.begin()) + kDigestMarkerSize;
  // A marker cut off by the end of the image has no field behind it.
  if (image.size() - digest_offset < kDigestSize) return {};
  return {FieldSearch::Result::kFound, digest_offset};
}

std::optional<Digest> ImageDigest(std::span<const unsigned char> image) {
  // The system's OpenSSL configuration file (or one named by OPENSSL_CONF)
  // has no say in whether a program may run: SHA-256 comes from the default
  // provider, which needs none. Not reading it also saves time at start.
  static const bool initialised =
      OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;
  if (!initialised) return std::nullopt;
  Digest digest;
  unsigned int size = 0;
  if (EVP_Digest(image.data(), image.size(), digest.data(), &size, EVP_sha256(),
                 nullptr) != 1 ||
      size != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

StampResult StampImage(std::span<unsigned char> image) {
  const FieldSearch search = FindDigestField(image);
  switch (search.result) {
    case FieldSearch::Result::kMissing:
      return StampResult::kNoMarker;
    case FieldSearch::Result::kRepeated:
      return StampResult::kRepeatedMarker;
    case FieldSearch::Result::kFound:
      break;
  }
  std::span<unsigned char> field = DigestBytes(image, search.digest_offset);
  std::fill(field.begin(), field.end(), 0);
  const std::optional<Digest> digest = ImageDigest(image);
  if (!digest) return StampResult::kHashFailed;
  std::copy(digest->begin(), digest->end(), field.begin());
  return StampResult::kStamped;
}

bool ImageVerifies(std::span<unsigned char> image, Digest* stored_out) {
  const FieldSearch search = FindDigestField(image);
  if (search.result != FieldSearch::Result::kFound) return false;
  std::span<unsigned char> field = DigestBytes(image, search.digest_offset);
  Digest stored;
  std::copy(field.begin(), field.end(), stored.begin());
  if (stored_out) *stored_out = stored;
  if (std::all_of(stored.begin(), stored.end(),
                  [](unsigned char byte) { return byte == 0; })) {
    return false;  // never stamped
  }
  std::fill(field.begin(), field.end(), 0);
  const std::optional<Digest> digest = ImageDigest(image);
  return digest &&
         CRYPTO_memcmp(digest->data(), stored.data(), stored.size()) == 0;
}

}  // namespace common
