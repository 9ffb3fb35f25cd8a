/*
 * Keeps five state words, a byte count and a partial block between calls, and compresses whole
 * 64-byte blocks with the function Sha1Blocks::Best returns. Final pads by calling Update itself,
 * writes the state out big-endian and ends in Init, so HexDigest also leaves the context ready for
 * a new message.
 */
#include "digest/Sha1.h"

#include <cstring>

#include "digest/DigestBlocks.h"
#include "digest/DigestText.h"
#include "digest/Sha1Blocks.h"

namespace TarvexUpload {

void CSha1::Init() {
  m_state[0] = 0x67452301u;
  m_state[1] = 0xefcdab89u;
  m_state[2] = 0x98badcfeu;
  m_state[3] = 0x10325476u;
  m_state[4] = 0xc3d2e1f0u;
  m_nTotalBytes = 0;
  m_nBuffered = 0;
}

void CSha1::Update(const void* pData, std::size_t nLength) {
  if (nLength == 0) return;
  const Sha1Blocks::BlocksFn pfnBlocks = Sha1Blocks::Best();
  m_nTotalBytes += nLength;
  FeedDigestBlocks(
      m_buffer, &m_nBuffered, static_cast<const std::uint8_t*>(pData), nLength,
      [&](const std::uint8_t* p, std::size_t nBlocks) { pfnBlocks(m_state, p, nBlocks); });
}

void CSha1::Final(std::uint8_t pDigest[kDigestSize]) {
  // Taken before the padding goes through Update, which adds to m_nTotalBytes too.
  const std::uint64_t nBits = m_nTotalBytes * 8;
  std::uint8_t tail[128] = {0x80};
  // Pad to 56 bytes mod 64, then the bit length as a big-endian 64-bit number.
  const std::size_t nPad = (m_nBuffered < 56 ? 56 : 120) - m_nBuffered;
  for (int i = 0; i < 8; ++i) tail[nPad + i] = static_cast<std::uint8_t>(nBits >> (56 - 8 * i));
  // With 3 bytes buffered, nPad is 53 and 3 + 53 + 8 = 64; with 60 it is 60, ending at 128.
  Update(tail, nPad + 8);
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 4; ++j) {
      pDigest[4 * i + j] = static_cast<std::uint8_t>(m_state[i] >> (24 - 8 * j));
    }
  }
  // The buffer held the tail of the message: leave nothing of it behind.
  std::memset(m_buffer, 0, sizeof(m_buffer));
  Init();
}

std::string CSha1::HexDigest() {
  std::uint8_t digest[kDigestSize];
  Final(digest);
  return DigestToHex(digest, kDigestSize);
}

std::string CSha1::HexOf(const void* pData, std::size_t nLength) {
  CSha1 sha1;
  sha1.Update(pData, nLength);
  return sha1.HexDigest();
}

}  // namespace TarvexUpload
