// stamp_file.cc: reading a program file, stamping or checking its digest
// field, and writing it back.
#include "tools/stamp/stamp_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/digest_field.h"
#include "common/io.h"
#include "common/unique_fd.h"

namespace stamp {
namespace {

using common::UniqueFd;


bool SystemError(const std::string& what, const std::string& path, int error,
                 std::string* err) {
  *err = what + " " + path + ": " + std::strerror(error);
  return false;
}

bool ReadAll(const std::string& path, std::vector<unsigned char>* bytes,
             std::string* err) {
  const common::IoStatus read = common::ReadWholeFile(path.c_str(), bytes);
  return read || SystemError("cannot read", path, read.error, err);
}

// Writes the bytes over the start of the file. The size does not change
// when stamping, so nothing is cut, and the file keeps its inode and mode.
bool WriteOver(const std::string& path, const std::vector<unsigned char>& bytes,
               std::string* err) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    return SystemError("cannot open for writing", path, errno, err);
  }
  const common::IoStatus written = common::WriteAll(
      fd.get(), {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  if (!written) return SystemError("cannot write", path, written.error, err);
  if (fd.Close() != 0) return SystemError("cannot close", path, errno, err);
  return true;
}

}  // namespace

bool StampFile(const std::string& path, std::string* err) {
  std::vector<unsigned char> image;
  if (!ReadAll(path, &image, err)) return false;
  switch (common::StampImage(image)) {
    case common::StampResult::kStamped:
      return WriteOver(path, image, err);
    case common::StampResult::kNoMarker:
      *err =
          path + ": no digest field (the program does not link the self-check)";
      return false;
    case common::StampResult::kRepeatedMarker:
      *err = path + ": the digest marker occurs more than once";
      return false;
    case common::StampResult::kHashFailed:
      *err = path + ": SHA-256 failed";
      return false;
  }
  return false;
}

bool VerifyFile(const std::string& path, std::string* err) {
  std::vector<unsigned char> image;
  if (!ReadAll(path, &image, err)) return false;
  if (common::ImageVerifies(image)) return true;
  *err = path + ": the file does not match its digest";
  return false;
}

}  // namespace stamp
