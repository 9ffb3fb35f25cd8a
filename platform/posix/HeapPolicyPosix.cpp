#include "platform/HeapPolicy.h"

#if defined(__GLIBC__)
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>

#include <string_view>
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

void ShareHeapsAmongThreads() {
#if defined(__GLIBC__)
  ::mallopt(M_ARENA_MAX, kThreadHeaps);
#endif
}

int HeapCount() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return -1;
#elif defined(__GLIBC__)
  // The C library tells it only in its report, one "<heap nr=" element per heap.
  char* pText = nullptr;
  size_t nLength = 0;
  FILE* pStream = ::open_memstream(&pText, &nLength);
  if (pStream == nullptr) return -1;
  const bool bOk = ::malloc_info(0, pStream) == 0;
  ::fclose(pStream);
  int nHeaps = 0;
  if (bOk && pText != nullptr) {
    constexpr std::string_view kHeap = "<heap nr=";
    const std::string_view text(pText, nLength);
    for (std::size_t nAt = text.find(kHeap); nAt != std::string_view::npos;
         nAt = text.find(kHeap, nAt + kHeap.size())) {
      ++nHeaps;
    }
  }
  ::free(pText);
  return bOk ? nHeaps : -1;
#else
  return -1;
#endif
}

}  // namespace Platform
