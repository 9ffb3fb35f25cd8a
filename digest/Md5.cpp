/*
 * Computes MD5 over input that arrives in pieces of any length. Update counts the bytes and passes
 * them through FeedDigestBlocks, which hands whole 64-byte blocks to _Blocks and keeps the
 * remainder in m_buffer; _Blocks folds each block into the four words of m_state. Final sends the
 * padding down the same path, writes the words out and resets the context for another message. The
 * hex functions wrap that sequence. Nothing here locks the shared members, so calls on one context
 * must not overlap.
 */
#include "digest/Md5.h"

#include <bit>
#include <cstring>

#include "digest/DigestBlocks.h"
#include "digest/DigestText.h"

namespace TarvexUpload {
namespace {

// MD5 reads its words little-endian: bytes 01 02 03 04 give 0x04030201. The memcpy allows any
// alignment, which matters because whole blocks are read straight from the caller's data.
inline std::uint32_t LoadLe32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

inline void StoreLe32(std::uint8_t* p, std::uint32_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}

// Each step adds the message word and constant first: that sum does not depend on the previous
// step, so only the round function, the rotate and the final add sit on the dependency chain.
template <int S>
inline void StepF(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                  std::uint32_t mk) {
  a += mk;
  // Selects bit by bit: where b is 1 the result is (c ^ d) ^ d = c, where b is 0 it is d. This
  // equals (b & c) | (~b & d) with one operation less.
  a += ((c ^ d) & b) ^ d;
  a = std::rotl(a, S) + b;
}

// G = (b & d) | (c & ~d); the two terms never share a bit, so they can be added separately and
// the half without b is off the chain.
template <int S>
inline void StepG(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                  std::uint32_t mk) {
  a += mk;
  a += c & ~d;
  a += b & d;
  a = std::rotl(a, S) + b;
}

template <int S>
inline void StepH(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                  std::uint32_t mk) {
  a += mk;
  // b is the word the previous step has just written, so grouping c ^ d lets that half be computed
  // without waiting for it.
  a += (c ^ d) ^ b;
  a = std::rotl(a, S) + b;
}

template <int S>
inline void StepI(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                  std::uint32_t mk) {
  a += mk;
  a += (b | ~d) ^ c;
  a = std::rotl(a, S) + b;
}

}  // namespace

// m_buffer needs no clearing here, since a zero m_nBuffered marks all of its bytes as unused.
void CMd5::Init() {
  m_state[0] = 0x67452301u;
  m_state[1] = 0xefcdab89u;
  m_state[2] = 0x98badcfeu;
  m_state[3] = 0x10325476u;
  m_nTotalBytes = 0;
  m_nBuffered = 0;
}

// Needs nBlocks * 64 readable bytes at p. The state is worked on in locals and stored once at the
// end, because writes through m_state could otherwise force reloads between steps.
void CMd5::_Blocks(const std::uint8_t* p, std::size_t nBlocks) {
  std::uint32_t a = m_state[0];
  std::uint32_t b = m_state[1];
  std::uint32_t c = m_state[2];
  std::uint32_t d = m_state[3];
  for (; nBlocks != 0; --nBlocks, p += 64) {
    std::uint32_t x[16];
    for (std::size_t i = 0; i < 16; ++i) x[i] = LoadLe32(p + 4 * i);
    const std::uint32_t aa = a, bb = b, cc = c, dd = d;

    // The arguments rotate by one place per step, so each step overwrites one word and no values
    // need moving. After four steps the names line up again. This round takes the message words in
    // order.
    StepF<7>(a, b, c, d, x[0] + 0xd76aa478u);
    StepF<12>(d, a, b, c, x[1] + 0xe8c7b756u);
    StepF<17>(c, d, a, b, x[2] + 0x242070dbu);
    StepF<22>(b, c, d, a, x[3] + 0xc1bdceeeu);
    StepF<7>(a, b, c, d, x[4] + 0xf57c0fafu);
    StepF<12>(d, a, b, c, x[5] + 0x4787c62au);
    StepF<17>(c, d, a, b, x[6] + 0xa8304613u);
    StepF<22>(b, c, d, a, x[7] + 0xfd469501u);
    StepF<7>(a, b, c, d, x[8] + 0x698098d8u);
    StepF<12>(d, a, b, c, x[9] + 0x8b44f7afu);
    StepF<17>(c, d, a, b, x[10] + 0xffff5bb1u);
    StepF<22>(b, c, d, a, x[11] + 0x895cd7beu);
    StepF<7>(a, b, c, d, x[12] + 0x6b901122u);
    StepF<12>(d, a, b, c, x[13] + 0xfd987193u);
    StepF<17>(c, d, a, b, x[14] + 0xa679438eu);
    StepF<22>(b, c, d, a, x[15] + 0x49b40821u);

    // The word index now advances by 5 modulo 16 from 1: 1, 6, 11, then 16 wraps to 0.
    StepG<5>(a, b, c, d, x[1] + 0xf61e2562u);
    StepG<9>(d, a, b, c, x[6] + 0xc040b340u);
    StepG<14>(c, d, a, b, x[11] + 0x265e5a51u);
    StepG<20>(b, c, d, a, x[0] + 0xe9b6c7aau);
    StepG<5>(a, b, c, d, x[5] + 0xd62f105du);
    StepG<9>(d, a, b, c, x[10] + 0x02441453u);
    StepG<14>(c, d, a, b, x[15] + 0xd8a1e681u);
    StepG<20>(b, c, d, a, x[4] + 0xe7d3fbc8u);
    StepG<5>(a, b, c, d, x[9] + 0x21e1cde6u);
    StepG<9>(d, a, b, c, x[14] + 0xc33707d6u);
    StepG<14>(c, d, a, b, x[3] + 0xf4d50d87u);
    StepG<20>(b, c, d, a, x[8] + 0x455a14edu);
    StepG<5>(a, b, c, d, x[13] + 0xa9e3e905u);
    StepG<9>(d, a, b, c, x[2] + 0xfcefa3f8u);
    StepG<14>(c, d, a, b, x[7] + 0x676f02d9u);
    StepG<20>(b, c, d, a, x[12] + 0x8d2a4c8au);

    // Here the index advances by 3 from 5: 5, 8, 11, 14, then 17 wraps to 1.
    StepH<4>(a, b, c, d, x[5] + 0xfffa3942u);
    StepH<11>(d, a, b, c, x[8] + 0x8771f681u);
    StepH<16>(c, d, a, b, x[11] + 0x6d9d6122u);
    StepH<23>(b, c, d, a, x[14] + 0xfde5380cu);
    StepH<4>(a, b, c, d, x[1] + 0xa4beea44u);
    StepH<11>(d, a, b, c, x[4] + 0x4bdecfa9u);
    StepH<16>(c, d, a, b, x[7] + 0xf6bb4b60u);
    StepH<23>(b, c, d, a, x[10] + 0xbebfbc70u);
    StepH<4>(a, b, c, d, x[13] + 0x289b7ec6u);
    StepH<11>(d, a, b, c, x[0] + 0xeaa127fau);
    StepH<16>(c, d, a, b, x[3] + 0xd4ef3085u);
    StepH<23>(b, c, d, a, x[6] + 0x04881d05u);
    StepH<4>(a, b, c, d, x[9] + 0xd9d4d039u);
    StepH<11>(d, a, b, c, x[12] + 0xe6db99e5u);
    StepH<16>(c, d, a, b, x[15] + 0x1fa27cf8u);
    StepH<23>(b, c, d, a, x[2] + 0xc4ac5665u);

    // The last round advances by 7 from 0: 0, 7, 14, then 21 wraps to 5.
    StepI<6>(a, b, c, d, x[0] + 0xf4292244u);
    StepI<10>(d, a, b, c, x[7] + 0x432aff97u);
    StepI<15>(c, d, a, b, x[14] + 0xab9423a7u);
    StepI<21>(b, c, d, a, x[5] + 0xfc93a039u);
    StepI<6>(a, b, c, d, x[12] + 0x655b59c3u);
    StepI<10>(d, a, b, c, x[3] + 0x8f0ccc92u);
    StepI<15>(c, d, a, b, x[10] + 0xffeff47du);
    StepI<21>(b, c, d, a, x[1] + 0x85845dd1u);
    StepI<6>(a, b, c, d, x[8] + 0x6fa87e4fu);
    StepI<10>(d, a, b, c, x[15] + 0xfe2ce6e0u);
    StepI<15>(c, d, a, b, x[6] + 0xa3014314u);
    StepI<21>(b, c, d, a, x[13] + 0x4e0811a1u);
    StepI<6>(a, b, c, d, x[4] + 0xf7537e82u);
    StepI<10>(d, a, b, c, x[11] + 0xbd3af235u);
    StepI<15>(c, d, a, b, x[2] + 0x2ad7d2bbu);
    StepI<21>(b, c, d, a, x[9] + 0xeb86d391u);

    // Adding the state from before the block keeps the compression from being run backwards, and
    // the sums are the input state of the next block.
    a += aa;
    b += bb;
    c += cc;
    d += dd;
  }
  m_state[0] = a;
  m_state[1] = b;
  m_state[2] = c;
  m_state[3] = d;
}

void CMd5::Update(const void* pData, std::size_t nLength) {
  // Returning early means a null pData with zero length never reaches memcpy.
  if (nLength == 0) return;
  m_nTotalBytes += nLength;
  FeedDigestBlocks(m_buffer, &m_nBuffered, static_cast<const std::uint8_t*>(pData), nLength,
                   [this](const std::uint8_t* p, std::size_t nBlocks) { _Blocks(p, nBlocks); });
}

void CMd5::Final(std::uint8_t pDigest[kDigestSize]) {
  // Must be read before the padding goes in, because Update adds the padding to m_nTotalBytes too.
  const std::uint64_t nBits = m_nTotalBytes * 8;
  std::uint8_t tail[128] = {0x80};
  // Pad to 56 bytes mod 64, then the bit length as a little-endian 64-bit number.
  const std::size_t nPad = (m_nBuffered < 56 ? 56 : 120) - m_nBuffered;
  // With 3 bytes buffered nPad is 53, and 3 + 53 + 8 fills one block. With 56 buffered the length
  // no longer fits, so nPad is 64 and the tail runs to the end of a second block. The longest tail
  // is thus 72 bytes.
  for (int i = 0; i < 8; ++i) tail[nPad + i] = static_cast<std::uint8_t>(nBits >> (8 * i));
  // This always ends on a block boundary, so m_state has taken in the whole message before it is
  // stored below.
  Update(tail, nPad + 8);
  for (std::size_t i = 0; i < 4; ++i) StoreLe32(pDigest + 4 * i, m_state[i]);
  // The buffer held the tail of the message: leave nothing of it behind.
  std::memset(m_buffer, 0, sizeof(m_buffer));
  Init();
}

// Ends the message as Final does: a second call without new data returns the digest of an empty
// message.
std::string CMd5::HexDigest() {
  std::uint8_t digest[kDigestSize];
  Final(digest);
  return DigestToHex(digest, kDigestSize);
}

std::string CMd5::HexOf(const void* pData, std::size_t nLength) {
  CMd5 md5;
  md5.Update(pData, nLength);
  return md5.HexDigest();
}

}  // namespace TarvexUpload
