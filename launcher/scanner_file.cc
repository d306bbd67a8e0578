// scanner_file.cc: the scanner's file opened through trusted links, checked
// on its descriptor, and started from that descriptor.
#include "launcher/scanner_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "common/digest_field.h"
#include "common/io.h"
#include "common/self_check.h"
#include "common/signals.h"
#include "common/trusted_path.h"
#include "launcher/banner.h"
#include "launcher/running_child.h"

extern char** environ;

namespace launcher {
namespace {

ScannerVerdict VerdictFor(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return ScannerVerdict::kMissing;
  if (!common::OwnedByUserOrRoot(st.st_uid)) return ScannerVerdict::kOthersFile;
  if ((st.st_mode & S_IWOTH) != 0) return ScannerVerdict::kWritableByAll;
  // Whoever is in the file's group could make it another program.
  if ((st.st_mode & S_IWGRP) != 0) return ScannerVerdict::kWritableByGroup;
  return ScannerVerdict::kRunnable;
}

// Whether the file open as `fd` is our scanner: read whole through the
// descriptor (no second look at its name), it carries the digest of its
// own bytes as the programs' self-check wants it, and it is no launcher,
// of this build or another, which would start itself for ever. Any other
// program (a shell, the old DOS program of that name, a hard link to
// something of root's) is not run. kNotOpened with *error for a shortage.
ScannerVerdict StampVerdict(int fd, const struct stat& st, int* error) {
  // Far more than any build of the scanner: a bigger file is something else
  // and not read into memory.
  constexpr off_t kLargestScanner = 256 << 20;
  if (st.st_size > kLargestScanner) return ScannerVerdict::kNotTheScanner;
  std::vector<unsigned char> image;
  const std::string through = "/proc/self/fd/" + std::to_string(fd);
  const common::IoStatus read = common::ReadWholeFile(through.c_str(), &image);
  if (read.error == EMFILE || read.error == ENFILE || read.error == ENOMEM) {
    *error = read.error;
    return ScannerVerdict::kNotOpened;
  }
  common::Digest stored;
  if (read.error != 0 || !common::ImageVerifies(image, &stored) ||
      stored == common::ThisProgramDigest()) {
    return ScannerVerdict::kNotTheScanner;
  }
  const std::boyer_moore_horspool_searcher banner(kLauncherBanner.begin(),
                                                  kLauncherBanner.end());
  if (std::search(image.begin(), image.end(), banner) != image.end()) {
    return ScannerVerdict::kNotTheScanner;
  }
  return ScannerVerdict::kRunnable;
}

// In the child, before it runs the scanner: what the launcher catches or
// ignores for itself goes back to the default, and no signal but a stop
// stays blocked (HoldStopsUntilExec says why).
void DefaultSignals() {
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction now {};
    if (::sigaction(signal, nullptr, &now) != 0) continue;
    bool caught = (now.sa_flags & SA_SIGINFO) != 0 ||
                  (now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN);
    // SIGINT is ignored only while the child runs, unless the launcher's
    // caller ignored it already: then the scanner ignores it too.
    bool restored = signal == SIGINT && !common::IgnoredAtStart(SIGINT);
    if (caught || restored) ::sigaction(signal, &standard, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  HoldStopsUntilExec(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// The child's part: run the file, or tell the launcher why not. Only
// async-signal-safe calls: the launcher's state is a copy here.
[[noreturn]] void RunInChild(int scanner_fd, int report_fd,
                             char* const argv[]) {
  DefaultSignals();
  ::fexecve(scanner_fd, argv, environ);
  int error = errno;
  if (error == ENOENT) {
    // A script's interpreter opens the file by its descriptor, which a
    // close-on-exec descriptor no longer is: hand it one that stays open.
    int kept = ::fcntl(scanner_fd, F_DUPFD, 3);
    if (kept >= 0) ::fexecve(kept, argv, environ);
  }
  (void)!::write(report_fd, &error, sizeof error);
  ::_exit(127);
}

}  // namespace

ScannerFile::ScannerFile(const char* name) {
  int error = 0;
  bool refused = false;
  common::UniqueFd fd = common::OpenTrusted(name, O_PATH, &error, &refused);
  if (refused) {
    verdict_ = ScannerVerdict::kOthersLink;
    return;
  }
  if (!fd.valid()) {
    bool short_of = error == EMFILE || error == ENFILE || error == ENOMEM;
    verdict_ = short_of ? ScannerVerdict::kNotOpened : ScannerVerdict::kMissing;
    error_ = short_of ? error : 0;
    return;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return;  // kMissing
  verdict_ = VerdictFor(st);
  if (verdict_ == ScannerVerdict::kRunnable) {
    verdict_ = StampVerdict(fd.get(), st, &error_);
  }
  if (verdict_ == ScannerVerdict::kRunnable) fd_ = std::move(fd);
}

ScannerStart ScannerFile::Start(char* const argv[]) const {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    return ScannerStart(0, errno, common::UniqueFd());
  }
  common::UniqueFd read_end(report[0]);
  common::UniqueFd write_end(report[1]);
  pid_t child = ::fork();
  if (child == 0) RunInChild(fd_.get(), write_end.get(), argv);
  if (child < 0) return ScannerStart(0, errno, common::UniqueFd());
  // Only the child may hold the writing end, so that its exec ends the
  // report with nothing in it.
  write_end.Reset();
  return ScannerStart(child, 0, std::move(read_end));
}

int ScannerStart::AwaitStart() {
  if (!report_.valid()) return error_;
  int error = 0;
  ssize_t got;
  while ((got = ::read(report_.get(), &error, sizeof error)) < 0 &&
         errno == EINTR) {
  }
  report_.Reset();
  return got == static_cast<ssize_t>(sizeof error) ? error : 0;
}

}  // namespace launcher
