#include <gtest/gtest.h>

#include <cstddef>
#include <memory>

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

}  // namespace
