// mapped_pages.h: memory straight from the system, in whole pages, for
// big buffers and tables: pages never written take no memory, they come
// zeroed, and what is given back leaves no holes in the heap.
#ifndef COMMON_MAPPED_PAGES_H_
#define COMMON_MAPPED_PAGES_H_

#include <sys/mman.h>

#include <cstddef>
#include <new>

namespace common {

inline constexpr std::size_t kPageBytes = 4096;

// `bytes` rounded up to whole pages: what a mapping of them takes.
constexpr std::size_t PageRounded(std::size_t bytes) {
  return (bytes + kPageBytes - 1) / kPageBytes * kPageBytes;
}

// PageRounded(bytes) zeroed bytes, starting on a page; throws
// std::bad_alloc when the system has none to give.
inline void* MapPages(std::size_t bytes) {
  void* p = ::mmap(nullptr, PageRounded(bytes), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return p;
}

// Grows or shrinks pages from MapPages, moving them rather than copying
// where it must move; throws std::bad_alloc, the old pages kept, when it
// cannot.
inline void* RemapPages(void* p, std::size_t old_bytes, std::size_t bytes) {
  void* q = ::mremap(p, PageRounded(old_bytes), PageRounded(bytes), MREMAP_MAYMOVE);
  if (q == MAP_FAILED) throw std::bad_alloc();
  return q;
}

// Gives back what MapPages gave for `bytes`.
inline void UnmapPages(void* p, std::size_t bytes) { ::munmap(p, PageRounded(bytes)); }

}  // namespace common

#endif  // COMMON_MAPPED_PAGES_H_
