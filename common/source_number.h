// source_number.h: the number a source file is known by in failure lines.
//
// A failure line names the source file of the failing call by a number,
// which keeps the line as short as it always was. Every source file that
// can be the site of a failure stop declares its number once, at file
// scope, after its includes:
//
//   MOVRI_SOURCE_NUMBER(4);
//
// The number lives with the file, so that a file can be split or added
// without editing common/. A new file takes the next free number; a number
// users have seen is never changed or given to another file. The test of
// failure.cc finds every file that can be a failure site and fails, naming
// it, when it has no number or shares one within a program.
#ifndef COMMON_SOURCE_NUMBER_H_
#define COMMON_SOURCE_NUMBER_H_

namespace common {

// One file's number, as the linker gathers them: every declaration lands in
// the same section of the program, which failure.cc reads as an array, so
// each entry has the one size and alignment, with no gap between them.
struct alignas(16) SourceNumberEntry {
  const char* file;  // the file's path as it was compiled
  int number;
};
static_assert(sizeof(SourceNumberEntry) == 16);

}  // namespace common

#define MOVRI_SOURCE_NUMBER(number)                             \
  [[gnu::used, gnu::section("movri_source_numbers"),            \
    gnu::aligned(16)]] static const ::common::SourceNumberEntry \
      movri_source_number_entry = {__FILE__, number}

#endif  // COMMON_SOURCE_NUMBER_H_
