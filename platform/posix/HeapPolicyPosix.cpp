#include "platform/HeapPolicy.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace Platform {

void ReturnLargeBlocksToSystem() {
#if defined(__GLIBC__)
  // Setting the threshold at all also stops the C library from moving it.
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBlockBytes));
#endif
}

std::int64_t MappedLargeBlockBytes() {
  // A sanitizer's allocator stands in for the C library's and keeps no such count.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return -1;
#elif defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
  return static_cast<std::int64_t>(::mallinfo2().hblkhd);
#else
  return -1;
#endif
}

}  // namespace Platform
