// stand_in_scanner.cc: a program the launcher's tests put where the scanner
// belongs, to record how it was started.
//
// Appends one line per run to RUNS in the current directory: its arguments,
// each followed by "|", then whether it started with SIGINT ignored. A name
// with "interrupt" in it sends its parent a SIGINT, as a Ctrl-C on the
// terminal would; one with "fail" ends with exit code 3.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "common/self_check.h"

int main(int argc, char** argv) {
  if (common::CheckThisProgram().verdict != common::SelfCheck::Verdict::kPasses) {
    return common::kSelfCheckFailedExitCode;
  }
  std::string line;
  for (int i = 0; i < argc; ++i) line += std::string(argv[i]) + "|";
  struct sigaction now {};
  ::sigaction(SIGINT, nullptr, &now);
  line += now.sa_handler == SIG_IGN ? "ignored\n" : "default\n";
  int fd = ::open("RUNS", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, line.data(), line.size()) < 0) return 4;
  ::close(fd);
  const std::string_view name = argc > 1 ? argv[1] : "";
  if (name.find("interrupt") != std::string_view::npos) {
    ::kill(::getppid(), SIGINT);
  }
  return name.find("fail") != std::string_view::npos ? 3 : 0;
}
