// self_check_stub.cc: placeholder until the executables carry a digest of
// their own; it lets every run pass.
#include "common/self_check.h"

namespace common {

bool SelfCheckPasses() { return true; }

}  // namespace common
