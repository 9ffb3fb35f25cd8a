/*
 * Tests the MD5 and SHA-1 contexts against published digests, against their own one-shot results
 * when input arrives in pieces, and, where TVX_TEST_WITH_OPENSSL is defined, against OpenSSL. The
 * typed tests run one body for both context classes. SHA-1 is also tested a level lower:
 * Sha1Kernels lists the compression functions and Sha1HexWith feeds one of them a message it pads
 * itself, so a kernel can be judged without CSha1. Random input comes from fixed seeds, so a
 * failure repeats with the same bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "digest/DigestText.h"
#include "digest/Md5.h"
#include "digest/Sha1.h"
#include "digest/Sha1Blocks.h"

#if defined(TVX_TEST_WITH_OPENSSL)
#include <openssl/evp.h>
#endif

namespace {

using TarvexUpload::CMd5;
using TarvexUpload::CSha1;
using TarvexUpload::DigestToHex;

// The standard fixes the output sequence of mt19937, so a seed gives the same bytes with any
// library. Each byte is the low eight bits of one draw.
std::vector<std::uint8_t> RandomBytes(std::size_t nSize, std::uint32_t nSeed) {
  std::mt19937 rng(nSeed);
  std::vector<std::uint8_t> bytes(nSize);
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

// Runs the same tests over both digests.
template <class TDigest>
class DigestTest : public ::testing::Test {
 protected:
  // nSplit must not exceed nSize, or the second length wraps around. A split at 0 or at nSize
  // makes one of the two updates empty, which must change nothing.
  static std::string HexInTwo(const std::uint8_t* p, std::size_t nSize, std::size_t nSplit) {
    TDigest digest;
    digest.Update(p, nSplit);
    digest.Update(p + nSplit, nSize - nSplit);
    return digest.HexDigest();
  }
};

using DigestTypes = ::testing::Types<CMd5, CSha1>;
TYPED_TEST_SUITE(DigestTest, DigestTypes);

TYPED_TEST(DigestTest, SplitUpdatesAtEveryPointAroundBlockBoundariesMatchOneShot) {
  const std::vector<std::uint8_t> data = RandomBytes(200, 7);
  // The sizes sit around the padding limits: 55 bytes plus the 0x80 byte and the 8-byte length
  // fill one block exactly (55 + 1 + 8 = 64), while 56 needs a second. 119 and 120 are the same
  // pair one block later.
  for (std::size_t nSize :
       {1, 55, 56, 57, 63, 64, 65, 119, 120, 121, 127, 128, 129, 191, 192, 200}) {
    const std::string whole = TypeParam::HexOf(data.data(), nSize);
    for (std::size_t nSplit = 0; nSplit <= nSize; ++nSplit) {
      // The fixture is a template base here, so its member is found only through this->.
      ASSERT_EQ(this->HexInTwo(data.data(), nSize, nSplit), whole)
          << "size " << nSize << " split " << nSplit;
    }
  }
}

// 300 single-byte updates complete four blocks and leave 44 bytes for the final padding.
TYPED_TEST(DigestTest, ByteAtATimeMatchesOneShot) {
  const std::vector<std::uint8_t> data = RandomBytes(300, 11);
  TypeParam digest;
  for (std::uint8_t b : data) digest.Update(&b, 1);
  EXPECT_EQ(digest.HexDigest(), TypeParam::HexOf(data.data(), data.size()));
}

TYPED_TEST(DigestTest, FinalRestartsTheContext) {
  TypeParam digest;
  digest.Update("unrelated input", 15);
  std::uint8_t first[TypeParam::kDigestSize];
  digest.Final(first);
  EXPECT_EQ(DigestToHex(first, sizeof(first)), TypeParam::HexOf("unrelated input", 15));
  // There is no Init between Final and this update: the digest of "abc" comes out right only if
  // Final also reset the state, the byte count and the buffer.
  digest.Update("abc", 3);
  EXPECT_EQ(digest.HexDigest(), TypeParam::HexOf("abc", 3));
  // Init discards what came before.
  digest.Update("x", 1);
  digest.Init();
  EXPECT_EQ(digest.HexDigest(), TypeParam::HexOf(nullptr, 0));
}

TYPED_TEST(DigestTest, HexTextIsLowercaseWithLeadingZeros) {
  // The bytes of an int depend on the platform's byte order, so only the form of these digests is
  // checked, not their value.
  for (int i = 0; i < 64; ++i) {
    const std::string hex = TypeParam::HexOf(&i, sizeof(i));
    ASSERT_EQ(hex.size(), 2 * TypeParam::kDigestSize);
    ASSERT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
  }
  // Covers a zero in the high digit, in the low digit and in both, which a conversion that drops
  // leading zeros would get wrong.
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(DigestToHex(bytes, sizeof(bytes)), "000fa0ff");
}

// A message and its expected digest in lowercase hex. Despite its name, pszMd5 holds the SHA-1
// digest in the entries of Sha1Vectors.
struct SVector {
  std::string input;
  const char* pszMd5;
};

TEST(Md5Test, MatchesRfc1321Vectors) {
  const std::vector<SVector> vectors = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
       "0",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
  };
  // A million 'a' is 15625 whole blocks, so that entry's padding takes a block of its own. The
  // failure text is cut to 20 characters to keep such an input out of the log.
  for (const SVector& v : vectors) {
    EXPECT_EQ(CMd5::HexOf(v.input.data(), v.input.size()), v.pszMd5) << v.input.substr(0, 20);
  }
}

// The FIPS 180 examples, and runs of 'a' on each side of the lengths where the padding and the
// length no longer fit in the last block (55, 56) and where the message fills whole blocks.
const std::vector<SVector>& Sha1Vectors() {
  // Built on the first call and kept, so the tests that share the list don't build the
  // million-byte string again.
  static const std::vector<SVector> s_vectors = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
       "lmnopqrsmnopqrstnopqrstu",
       "a49b2446a02c645bf419f995b67091253a04a259"},
      {"The quick brown fox jumps over the lazy dog", "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
      {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
      {std::string(57, 'a'), "f08f24908d682555111be7ff6f004e78283d989a"},
      {std::string(63, 'a'), "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
      {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
      {std::string(65, 'a'), "11655326c708d70319be2610e8a57d9a5b959d3b"},
      {std::string(119, 'a'), "ee971065aaa017e0632a8ca6c77bb3bf8b1dfc56"},
      {std::string(120, 'a'), "f34c1488385346a55709ba056ddd08280dd4c6d6"},
      {std::string(127, 'a'), "89d95fa32ed44a7c610b7ee38517ddf57e0bb975"},
      {std::string(128, 'a'), "ad5b3fdbcb526778c2839d2f151ea753995e26a0"},
  };
  return s_vectors;
}

// Every compression function this build has, by name; the SHA instructions' only where the
// processor runs them.
std::vector<std::pair<const char*, TarvexUpload::Sha1Blocks::BlocksFn>> Sha1Kernels() {
  namespace Blocks = TarvexUpload::Sha1Blocks;
  std::vector<std::pair<const char*, Blocks::BlocksFn>> kernels = {{"portable", &Blocks::Portable}};
  // ShaNi is null on architectures without it, and HasShaNi is false there, so no null pointer
  // enters the list.
  if (Blocks::HasShaNi()) kernels.emplace_back("SHA instructions", Blocks::ShaNi);
  return kernels;
}

// SHA-1 of a whole message through one compression function, padded here rather than by
// CSha1::Final, so a fault in either shows against the other.
std::string Sha1HexWith(TarvexUpload::Sha1Blocks::BlocksFn pfnBlocks, const std::uint8_t* p,
                        std::size_t nSize) {
  std::vector<std::uint8_t> message(p, p + nSize);
  // The 0x80 byte goes in even when the message already fills whole blocks. For 3 bytes, 52 zeros
  // follow to reach 56; for 56 bytes the 0x80 makes 57, so the zeros run on to 120 and the message
  // takes two blocks.
  message.push_back(0x80);
  while (message.size() % 64 != 56) message.push_back(0);
  const std::uint64_t nBits = std::uint64_t{nSize} * 8;
  // The length is in bits, most significant byte first: 3 bytes give seven zeros and then 24.
  for (int i = 7; i >= 0; --i) message.push_back(static_cast<std::uint8_t>(nBits >> (8 * i)));
  // The compression functions only update a state, so the SHA-1 starting values have to be
  // supplied here.
  std::uint32_t state[5] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u, 0xc3d2e1f0u};
  pfnBlocks(state, message.data(), message.size() / 64);
  std::uint8_t digest[CSha1::kDigestSize];
  for (std::size_t i = 0; i < CSha1::kDigestSize; ++i) {
    // Takes each state word from its top byte down, whatever the host's byte order: byte 5 is
    // state[1] shifted right by 16.
    digest[i] = static_cast<std::uint8_t>(state[i / 4] >> (24 - 8 * (i % 4)));
  }
  return DigestToHex(digest, sizeof(digest));
}

TEST(Sha1Test, MatchesFipsVectors) {
  for (const SVector& v : Sha1Vectors()) {
    EXPECT_EQ(CSha1::HexOf(v.input.data(), v.input.size()), v.pszMd5)
        << v.input.size() << " bytes: " << v.input.substr(0, 20);
  }
}

// A kernel gets the whole message in one call, so the longer vectors also test how it carries its
// state from block to block.
TEST(Sha1Test, EveryKernelMatchesKnownVectors) {
  for (const auto& [pszKernel, pfnBlocks] : Sha1Kernels()) {
    for (const SVector& v : Sha1Vectors()) {
      EXPECT_EQ(Sha1HexWith(pfnBlocks, reinterpret_cast<const std::uint8_t*>(v.input.data()),
                            v.input.size()),
                v.pszMd5)
          << pszKernel << ", " << v.input.size() << " bytes: " << v.input.substr(0, 20);
    }
  }
}

TEST(Sha1Test, LargeUnalignedRandomBufferAgreesAcrossKernelsAndReads) {
  // Past the chunk size of the digest workers, starting off any alignment, ending mid-block.
  const std::vector<std::uint8_t> data = RandomBytes((std::size_t{8} << 20) + 3 + 45, 17);
  // Skipping 3 bytes leaves 8 MiB + 45 bytes, so the message ends 45 bytes into a block.
  const std::uint8_t* p = data.data() + 3;
  const std::size_t nSize = data.size() - 3;
  const std::string want = Sha1HexWith(&TarvexUpload::Sha1Blocks::Portable, p, nSize);
  for (const auto& [pszKernel, pfnBlocks] : Sha1Kernels()) {
    EXPECT_EQ(Sha1HexWith(pfnBlocks, p, nSize), want) << pszKernel;
  }
  EXPECT_EQ(CSha1::HexOf(p, nSize), want);
  // As a digest worker reads the file: 128 KiB at a time, the last read short.
  CSha1 sha1;
  // 64 full reads cover the 8 MiB; the last one is cut to the remaining 45 bytes.
  for (std::size_t nDone = 0; nDone < nSize; nDone += 0x20000) {
    sha1.Update(p + nDone, std::min<std::size_t>(0x20000, nSize - nDone));
  }
  EXPECT_EQ(sha1.HexDigest(), want);
}

TEST(Sha1Test, MillionAInUnevenChunksMatchesVector) {
  const std::string chunk(1024, 'a');  // longer than any step below
  CSha1 sha1;
  CMd5 md5;
  std::size_t nDone = 0;
  // Steps run 1, 14, 27 and so on up to 1002, then wrap to 18 (1002 % 997 + 13). None can exceed
  // 996 + 13 = 1009, so a step stays within the 1024-byte chunk.
  for (std::size_t nStep = 1; nDone < 1000000; nStep = nStep % 997 + 13) {
    // Trims the last step so that the total is exactly one million.
    const std::size_t n = std::min(nStep, 1000000 - nDone);
    sha1.Update(chunk.data(), n);
    md5.Update(chunk.data(), n);
    nDone += n;
  }
  EXPECT_EQ(sha1.HexDigest(), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
  EXPECT_EQ(md5.HexDigest(), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(Sha1Test, ShaInstructionsAndPortableCodeAgree) {
  namespace Blocks = TarvexUpload::Sha1Blocks;
  if (!Blocks::HasShaNi()) GTEST_SKIP() << "no SHA instructions on this processor";
  ASSERT_NE(Blocks::ShaNi, nullptr);
  EXPECT_EQ(Blocks::Best(), Blocks::ShaNi);
  const std::vector<std::uint8_t> data = RandomBytes(std::size_t{64} * 300, 3);
  std::mt19937 rng(5);
  // Zero blocks must leave the state as it was. One block takes the path where the SHA code
  // reloads its own block instead of looking ahead; from two on, it loads the next block early.
  for (std::size_t nBlocks : {0, 1, 2, 3, 7, 64, 300}) {
    std::uint32_t portable[5];
    // Random starting states test the kernels beyond the fixed SHA-1 starting values. Both work in
    // place, so each needs its own copy of the same state.
    for (std::uint32_t& w : portable) w = static_cast<std::uint32_t>(rng());
    std::uint32_t shaNi[5];
    std::memcpy(shaNi, portable, sizeof(shaNi));
    Blocks::Portable(portable, data.data(), nBlocks);
    Blocks::ShaNi(shaNi, data.data(), nBlocks);
    for (int i = 0; i < 5; ++i)
      ASSERT_EQ(shaNi[i], portable[i]) << nBlocks << " blocks, word " << i;
  }
}

TEST(Sha1Test, PortableCodeMatchesVector) {
  // The portable code on its own, in case the processor's instructions are what CSha1 uses.
  std::uint8_t block[64] = {'a', 'b', 'c', 0x80};
  // 3 bytes are 24 bits, which fits in the last byte of the big-endian length; the other seven
  // stay zero.
  block[63] = 24;  // bit length
  std::uint32_t state[5] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u, 0xc3d2e1f0u};
  TarvexUpload::Sha1Blocks::Portable(state, block, 1);
  // The digest of "abc" as words, since the kernel's state is compared before any conversion to
  // bytes.
  const std::uint32_t kWant[5] = {0xa9993e36u, 0x4706816au, 0xba3e2571u, 0x7850c26cu, 0x9cd0d89du};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(state[i], kWant[i]) << i;
}

#if defined(TVX_TEST_WITH_OPENSSL)

std::string OpenSslHex(const EVP_MD* pMd, const std::uint8_t* p, std::size_t nSize) {
  std::uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int nDigest = 0;
  // EXPECT rather than ASSERT, because ASSERT returns without a value and so cannot be used in a
  // function that returns a string.
  EXPECT_EQ(EVP_Digest(p, nSize, digest, &nDigest, pMd, nullptr), 1);
  return DigestToHex(digest, nDigest);
}

TEST(DigestOpenSslTest, RandomBuffersOfManyLengthsMatchOpenSsl) {
  const std::vector<std::uint8_t> data = RandomBytes(3 * 128 * 1024 + 100, 42);
  std::vector<std::size_t> sizes;
  for (std::size_t n = 0; n <= 1100; ++n) sizes.push_back(n);
  for (std::size_t n :
       {4095, 4096, 4097, 128 * 1024 - 1, 128 * 1024, 128 * 1024 + 1, 3 * 128 * 1024 + 100}) {
    sizes.push_back(n);
  }
  std::mt19937 rng(9);
  for (std::size_t nSize : sizes) {
    // The offset is at most 63 and is used only for sizes below 1000, so the read stays inside
    // data. The largest size is the whole buffer and has to start at 0.
    const std::uint8_t* p = data.data() + (nSize < 1000 ? rng() % 64 : 0);  // unaligned too
    const std::string md5 = OpenSslHex(EVP_md5(), p, nSize);
    const std::string sha1 = OpenSslHex(EVP_sha1(), p, nSize);
    ASSERT_EQ(CMd5::HexOf(p, nSize), md5) << nSize;
    ASSERT_EQ(CSha1::HexOf(p, nSize), sha1) << nSize;

    // The same bytes in random pieces.
    CMd5 md5Ctx;
    CSha1 sha1Ctx;
    for (std::size_t nDone = 0; nDone < nSize;) {
      // A piece can be 0 to 299 bytes long; a zero draw makes an empty update and the loop simply
      // draws again.
      const std::size_t n = std::min<std::size_t>(rng() % 300, nSize - nDone);
      md5Ctx.Update(p + nDone, n);
      sha1Ctx.Update(p + nDone, n);
      nDone += n;
    }
    ASSERT_EQ(md5Ctx.HexDigest(), md5) << nSize;
    ASSERT_EQ(sha1Ctx.HexDigest(), sha1) << nSize;
  }
}

TEST(DigestOpenSslTest, LargeRandomBufferMatchesOpenSsl) {
  const std::vector<std::uint8_t> data = RandomBytes((std::size_t{16} << 20) + 21, 23);
  const std::uint8_t* p = data.data() + 1;
  const std::size_t nSize = data.size() - 1;
  EXPECT_EQ(CSha1::HexOf(p, nSize), OpenSslHex(EVP_sha1(), p, nSize));
  // Elsewhere the portable kernel serves as the reference for long input; here it is itself held
  // against an independent implementation.
  EXPECT_EQ(Sha1HexWith(&TarvexUpload::Sha1Blocks::Portable, p, nSize),
            OpenSslHex(EVP_sha1(), p, nSize));
  EXPECT_EQ(CMd5::HexOf(p, nSize), OpenSslHex(EVP_md5(), p, nSize));
}

#endif  // TVX_TEST_WITH_OPENSSL

}  // namespace
