// holds.h: the programs under test held at chosen calls (through the
// preloaded collection shim), so that a test acts at the very moment it
// means, however fast or slow the machine: a key typed while a scan reads
// its file, a signal while a big scan is half done, Ctrl-Z between two
// runs of a batch. Each hold lasts until the test releases it.
#ifndef TESTS_E2E_HOLDS_H_
#define TESTS_E2E_HOLDS_H_

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/pty_harness.h"

namespace e2e {

// What a preloaded library needs of a sanitized build: not to insist on
// coming first.
inline std::string AsanOptionsForPreload() {
  const char* asan = std::getenv("ASAN_OPTIONS");
  return (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") +
         "verify_asan_link_order=0";
}

// The points, in the order they are to be met; each is
// "PROGRAM:CALL:NAME[:OFFSET]" (collection_shim.cc says what each field
// takes), e.g. "MOVRISKA.EXE:read:big.txt:4000000" for the read of big.txt
// that starts 4,000,000 bytes in. Hold K is taken once hold K-1 has been
// released. Shared (through a shared_ptr) by the conditions of the inputs.
class Holds {
 public:
  explicit Holds(std::vector<std::string> points) : points_(std::move(points)) {}

  static std::shared_ptr<Holds> Make(std::vector<std::string> points) {
    return std::make_shared<Holds>(std::move(points));
  }

  // Sets the shim up for the programs `options` runs (and all they start).
  void AddTo(RunOptions& options) const {
    std::string at;
    for (const std::string& point : points_) at += (at.empty() ? "" : ";") + point;
    options.env.push_back(std::string("LD_PRELOAD=") + COLLECTION_SHIM);
    options.env.push_back("ASAN_OPTIONS=" + AsanOptionsForPreload());
    options.env.push_back("MOVRI_SHIM_HOLDS=" + dir_.path());
    options.env.push_back("MOVRI_SHIM_HOLD_AT=" + at);
  }

  // The process that holds at point `k` now, or 0 while none does (yet).
  pid_t Holder(int k) const {
    const std::string pid = ReadFile(dir_.File("held." + std::to_string(k)));
    if (pid.empty() || pid.back() != '\n') return 0;  // not written whole yet
    return static_cast<pid_t>(std::atol(pid.c_str()));
  }
  bool Held(int k) const { return Holder(k) > 0; }
  // Lets the process held at `k` go on (or one that comes there later
  // pass); true once done.
  bool Release(int k) const {
    return WriteFile(dir_.File("release." + std::to_string(k)), "");
  }

  // An input typed (or sent) once hold `k` is taken: `input.when`, if set,
  // must hold as well.
  static Input Once(const std::shared_ptr<Holds>& holds, int k, Input input) {
    auto also = input.when;
    input.when = [holds, k, also](const Screen& s) {
      return holds->Held(k) && (!also || also(s));
    };
    return input;
  }
  // An input that releases hold `k` once `when` (if set) holds; it types
  // nothing.
  static Input Releasing(const std::shared_ptr<Holds>& holds, int k,
                         std::function<bool(const Screen&)> when = {}) {
    return Input{"", {}, [holds, k, when](const Screen& s) {
                   return (!when || when(s)) && holds->Release(k);
                 }};
  }

 private:
  std::vector<std::string> points_;
  TempDir dir_;
};

}  // namespace e2e

#endif  // TESTS_E2E_HOLDS_H_
