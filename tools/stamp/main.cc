// main.cc: the build's stamping tool.
//
//   movri_stamp_tool FILE            stamp FILE with the digest of its bytes
//   movri_stamp_tool --verify FILE   check FILE as the program would at start
//
// Exit code 0 on success, 1 on any failure (with a message on stderr).
#include <cstdio>
#include <string>
#include <string_view>

#include "tools/stamp/stamp_file.h"

int main(int argc, char** argv) {
  std::string err;
  bool ok = false;
  if (argc == 2) {
    ok = stamp::StampFile(argv[1], &err);
  } else if (argc == 3 && std::string_view(argv[1]) == "--verify") {
    ok = stamp::VerifyFile(argv[2], &err);
  } else {
    err = "usage: movri_stamp_tool [--verify] FILE";
  }
  if (!ok) std::fprintf(stderr, "movri_stamp_tool: %s\n", err.c_str());
  return ok ? 0 : 1;
}
