// The 64-byte block buffering that the MD5 and SHA-1 contexts share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace TarvexUpload {

constexpr std::size_t kDigestBlockSize = 64;

// Appends |nLength| bytes at |p| to the partial block in |buffer| (|*pnBuffered| bytes held):
// each whole block goes to blocks(pData, nBlocks), as many at once as the input allows, and the
// rest stays buffered.
template <class TBlocks>
void FeedDigestBlocks(std::uint8_t (&buffer)[kDigestBlockSize], std::size_t* pnBuffered,
                      const std::uint8_t* p, std::size_t nLength, TBlocks&& blocks) {
  if (*pnBuffered != 0) {
    const std::size_t nRoom = kDigestBlockSize - *pnBuffered;
    const std::size_t nTake = nLength < nRoom ? nLength : nRoom;
    std::memcpy(buffer + *pnBuffered, p, nTake);
    *pnBuffered += nTake;
    p += nTake;
    nLength -= nTake;
    if (*pnBuffered < kDigestBlockSize) return;
    blocks(buffer, 1);
    *pnBuffered = 0;
  }
  if (nLength >= kDigestBlockSize) {
    blocks(p, nLength / kDigestBlockSize);
    p += nLength & ~(kDigestBlockSize - 1);
    nLength &= kDigestBlockSize - 1;
  }
  if (nLength != 0) {
    std::memcpy(buffer, p, nLength);
    *pnBuffered = nLength;
  }
}

}  // namespace TarvexUpload
