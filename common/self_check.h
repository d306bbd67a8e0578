// self_check.h: the integrity check each program runs on its own
// executable file before it does any work.
#ifndef COMMON_SELF_CHECK_H_
#define COMMON_SELF_CHECK_H_

namespace common {

inline constexpr int kSelfCheckFailedExitCode = 2;

// A text that every program file holds once and no code reads, so that a
// test can change one of its bytes and only the file's digest notices.
inline constexpr char kUnreadText[] = "movri: bytes that no code reads";

// True when the running executable is the file that was built.
bool SelfCheckPasses();

}  // namespace common

#endif  // COMMON_SELF_CHECK_H_
