// stamp_file.h: stamping a program file with the digest of its own bytes,
// and checking a stamped file, as the programs do at start.
#ifndef TOOLS_STAMP_STAMP_FILE_H_
#define TOOLS_STAMP_STAMP_FILE_H_

#include <string>

namespace stamp {

// Writes the digest of the file, taken with its digest field zeroed, into
// that field, in place. Refuses a file without exactly one digest marker
// and leaves it untouched. Returns false with a message in *err on failure.
bool StampFile(const std::string& path, std::string* err);

// True when the file carries the digest of its own bytes. Returns false
// with the reason in *err otherwise.
bool VerifyFile(const std::string& path, std::string* err);

}  // namespace stamp

#endif  // TOOLS_STAMP_STAMP_FILE_H_
