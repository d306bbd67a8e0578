// stand_in_scanner.cc: a program the launcher's tests put where the scanner
// belongs, to record how it was started.
//
// Appends one line per run to RUNS in the current directory: its arguments,
// each followed by "|", then whether it started with SIGINT ignored. A name
// with "interrupt" in it sends its parent a SIGINT, as a Ctrl-C on the
// terminal would; one with "fail" ends with exit code 3, one with "codeN"
// with exit code N, one with "killed" by SIGKILL and one with "sigint" by
// SIGINT.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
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
  if (name.find("killed") != std::string_view::npos) ::raise(SIGKILL);
  if (name.find("sigint") != std::string_view::npos) {
    ::signal(SIGINT, SIG_DFL);
    ::raise(SIGINT);
  }
  if (std::size_t at = name.find("code"); at != std::string_view::npos) {
    return std::atoi(std::string(name.substr(at + 4)).c_str());
  }
  return name.find("fail") != std::string_view::npos ? 3 : 0;
}
