// fail_alloc_shim.cc: preloaded into a program under test, makes every
// allocation of exactly FAIL_ALLOC_SIZE bytes fail as an exhausted heap
// does, and leaves every other allocation alone, so that one chosen
// allocation of the program meets a real memory shortage.
#include <cerrno>
#include <cstddef>
#include <cstdlib>

extern "C" {

void* __libc_malloc(std::size_t size);

void* malloc(std::size_t size) {
  // getenv allocates nothing: safe to call from here.
  static const char* const fail = std::getenv("FAIL_ALLOC_SIZE");
  if (fail != nullptr && size == std::strtoul(fail, nullptr, 10)) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(size);
}

}  // extern "C"
