#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include "platform/HeapPolicy.h"

namespace {

// Where a block's address goes so that the compiler cannot drop the allocation.
char* volatile g_pSink = nullptr;

std::unique_ptr<char[]> Block(std::size_t nBytes) {
  std::unique_ptr<char[]> block(new char[nBytes]);
  block[0] = 1;
  block[nBytes - 1] = 1;
  g_pSink = block.get();
  return block;
}

// A freed block as large as an upload's request buffer must not send the transfer buffers after
// it into a thread's heap, which keeps their pages once they are freed.
TEST(HeapPolicyTest, LargeBlocksAreMappedAndReturnedAfterALargerOneWasFreed) {
  if (Platform::MappedLargeBlockBytes() < 0) GTEST_SKIP() << "the allocator does not tell";
  Platform::ReturnLargeBlocksToSystem();
  Platform::ReturnLargeBlocksToSystem();
  Block(std::size_t{16} << 20).reset();
  for (const std::size_t nBytes : {Platform::kLargeBlockBytes, std::size_t{512} * 1024 + 1,
                                   std::size_t{1} << 20, std::size_t{16} << 20}) {
    const std::int64_t llBefore = Platform::MappedLargeBlockBytes();
    std::unique_ptr<char[]> block = Block(nBytes);
    EXPECT_GE(Platform::MappedLargeBlockBytes() - llBefore, static_cast<std::int64_t>(nBytes))
        << nBytes << " bytes came from the heap";
    block.reset();
    EXPECT_LE(Platform::MappedLargeBlockBytes(), llBefore) << nBytes << " bytes kept when freed";
  }
}

TEST(HeapPolicyTest, SmallBlocksStayInTheHeap) {
  if (Platform::MappedLargeBlockBytes() < 0) GTEST_SKIP() << "the allocator does not tell";
  Platform::ReturnLargeBlocksToSystem();
  const std::int64_t llBefore = Platform::MappedLargeBlockBytes();
  std::unique_ptr<char[]> block = Block(Platform::kLargeBlockBytes / 4);
  EXPECT_EQ(Platform::MappedLargeBlockBytes(), llBefore);
}

// Threads that allocate at the same time each get a heap of their own unless told otherwise.
TEST(HeapPolicyTest, ThreadsAllocatingAtOnceShareAFewHeaps) {
  if (Platform::HeapCount() < 0) GTEST_SKIP() << "the allocator does not tell";
  Platform::ShareHeapsAmongThreads();
  constexpr int kThreads = 12;
  std::atomic<int> nReady{0};
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&nReady] {
      ++nReady;
      while (nReady.load() < kThreads) std::this_thread::yield();
      // Contended allocations are what sends a thread to a heap of its own.
      std::vector<std::unique_ptr<char[]>> blocks;
      for (int i = 0; i < 20000; ++i) {
        blocks.push_back(Block(64 + static_cast<std::size_t>(i % 512)));
        if (blocks.size() > 64) blocks.erase(blocks.begin());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_LE(Platform::HeapCount(), Platform::kThreadHeaps);
}

}  // namespace
