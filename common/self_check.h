// self_check.h: the integrity check each program runs on its own
// executable file before it does any work.
#ifndef COMMON_SELF_CHECK_H_
#define COMMON_SELF_CHECK_H_

#include "common/digest_field.h"

namespace common {

inline constexpr int kSelfCheckFailedExitCode = 2;

// A text that every program file holds once and no code reads, so that a
// test can change one of its bytes and only the file's digest notices.
inline constexpr char kUnreadText[] = "movri: bytes that no code reads";

// What checking the program's own file came to.
struct SelfCheck {
  enum class Verdict {
    kPasses,   // the file is the one that was built
    kChanged,  // it is not, or it may not be read: the program must not run
    kNotRead,  // the system lacked a resource to read it: the failure stop
  };
  Verdict verdict = Verdict::kChanged;
  int error = 0;  // for kNotRead: EMFILE, ENFILE or ENOMEM
};

// Reads the running program's file and checks it against the digest that
// the build stamped into it. Holds one file descriptor while it reads and
// none afterwards: run it before anything else takes descriptors.
SelfCheck CheckThisProgram();

// The digest stamped into the running program's own file (all zeros in a
// program that was never stamped), so that a copy of it can be told.
Digest ThisProgramDigest();

}  // namespace common

#endif  // COMMON_SELF_CHECK_H_
