// How the process's allocator treats large blocks (transfer buffers: a few hundred KiB and up).
#pragma once

#include <cstddef>
#include <cstdint>

namespace Platform {

// The size from which a block goes straight to the system and back to it when freed.
inline constexpr std::size_t kLargeBlockBytes = std::size_t{128} * 1024;

// Large blocks from here on are mapped on their own and unmapped when freed. Without it the C
// library on Linux raises that size to the largest block freed so far: after the first upload's
// buffers every later one lands in the heap of the worker thread that made it, and each of
// those heaps keeps its pages after the upload ends (several MiB per parallel upload). Safe to
// call more than once; call before the worker threads start.
void ReturnLargeBlocksToSystem();

// Bytes the allocator holds now in blocks mapped on their own; -1 when the system cannot tell.
std::int64_t MappedLargeBlockBytes();

// The heaps that all threads share from here on. Without a bound the C library on Linux gives
// each thread that allocates while others do a heap of its own (up to eight per processor), and
// each heap keeps the pages of the small blocks freed in it: about a MiB per parallel upload,
// whose threads come and go. Safe to call more than once; call before the worker threads start.
inline constexpr int kThreadHeaps = 2;
void ShareHeapsAmongThreads();

// The heaps the allocator has made so far; -1 when the system cannot tell.
int HeapCount();

}  // namespace Platform
