#include "platform/HeapPolicy.h"

namespace Platform {

// The process heap already gives blocks this large their own virtual allocation and releases it
// when they are freed.
void ReturnLargeBlocksToSystem() {}

std::int64_t MappedLargeBlockBytes() { return -1; }

// The process heap is one heap for all threads already.
void ShareHeapsAmongThreads() {}

int HeapCount() { return -1; }

}  // namespace Platform
