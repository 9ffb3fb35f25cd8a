#include "digest/Sha1Blocks.h"

#include <bit>
#include <cstring>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define TVX_SHA1_SHANI 1
#endif

namespace TarvexUpload::Sha1Blocks {
namespace {

inline std::uint32_t LoadBe32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
  return v;
}

// One round; the callers rotate the five working variables by argument order instead of
// moving them, so the compiler keeps all of them in registers.
template <int T>
inline void Round(std::uint32_t a, std::uint32_t& b, std::uint32_t c, std::uint32_t d,
                  std::uint32_t& e, std::uint32_t (&w)[16]) {
  if constexpr (T >= 16) {
    w[T & 15] = std::rotl(w[(T - 3) & 15] ^ w[(T - 8) & 15] ^ w[(T - 14) & 15] ^ w[T & 15], 1);
  }
  std::uint32_t f;
  std::uint32_t k;
  if constexpr (T < 20) {
    f = d ^ (b & (c ^ d));
    k = 0x5a827999u;
  } else if constexpr (T < 40) {
    f = b ^ c ^ d;
    k = 0x6ed9eba1u;
  } else if constexpr (T < 60) {
    // Majority; the two terms never share a bit, so they are added, not or-ed.
    f = (b & c) + (d & (b ^ c));
    k = 0x8f1bbcdcu;
  } else {
    f = b ^ c ^ d;
    k = 0xca62c1d6u;
  }
  e += std::rotl(a, 5) + f + k + w[T & 15];
  b = std::rotl(b, 30);
}

template <int T>
inline void FiveRounds(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d,
                       std::uint32_t& e, std::uint32_t (&w)[16]) {
  Round<T>(a, b, c, d, e, w);
  Round<T + 1>(e, a, b, c, d, w);
  Round<T + 2>(d, e, a, b, c, w);
  Round<T + 3>(c, d, e, a, b, w);
  Round<T + 4>(b, c, d, e, a, w);
}

template <int... Ts>
inline void AllRounds(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d,
                      std::uint32_t& e, std::uint32_t (&w)[16], std::integer_sequence<int, Ts...>) {
  (FiveRounds<Ts * 5>(a, b, c, d, e, w), ...);
}

#if defined(TVX_SHA1_SHANI)

#define TVX_SHANI_TARGET __attribute__((target("sha,sse4.1")))

// Four rounds on the SHA unit. w holds the message schedule as a ring of four vectors; e enters
// as the previous group's input state and leaves as this group's, for the next sha1nexte.
template <int G>
TVX_SHANI_TARGET __attribute__((always_inline)) inline void Group(__m128i& abcd, __m128i& e,
                                                                  __m128i (&w)[4]) {
  if constexpr (G >= 4) {
    w[G % 4] = _mm_sha1msg2_epu32(
        _mm_xor_si128(_mm_sha1msg1_epu32(w[G % 4], w[(G + 1) % 4]), w[(G + 2) % 4]),
        w[(G + 3) % 4]);
  }
  if constexpr (G == 0) {
    e = _mm_add_epi32(e, w[0]);
  } else {
    e = _mm_sha1nexte_epu32(e, w[G % 4]);
  }
  const __m128i abcdIn = abcd;
  abcd = _mm_sha1rnds4_epu32(abcd, e, G / 5);
  e = abcdIn;
}

template <int... Gs>
TVX_SHANI_TARGET __attribute__((always_inline)) inline void AllGroups(
    __m128i& abcd, __m128i& e, __m128i (&w)[4], std::integer_sequence<int, Gs...>) {
  (Group<Gs>(abcd, e, w), ...);
}

// The block's words as the SHA unit takes them: big-endian.
TVX_SHANI_TARGET __attribute__((always_inline)) inline void LoadWords(__m128i (&w)[4],
                                                                      const std::uint8_t* p) {
  const __m128i kByteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  for (std::size_t i = 0; i < 4; ++i) {
    w[i] =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), kByteSwap);
  }
}

TVX_SHANI_TARGET void ShaNiBlocks(std::uint32_t state[5], const std::uint8_t* p,
                                  std::size_t nBlocks) {
  if (nBlocks == 0) return;
  // The SHA unit keeps A in the top lane.
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1b);
  __m128i e = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  __m128i w[4];
  LoadWords(w, p);
  for (;;) {
    const __m128i abcdSaved = abcd;
    const __m128i eSaved = e;
    // The rounds are one chain of sha1rnds4 from block to block: the next block's words are read
    // before this block ends, so its first rounds find them ready. The last block reads itself
    // again rather than past the input.
    const std::uint8_t* pNext = nBlocks > 1 ? p + 64 : p;
    AllGroups(abcd, e, w, std::make_integer_sequence<int, 20>());
    LoadWords(w, pNext);
    e = _mm_sha1nexte_epu32(e, eSaved);
    abcd = _mm_add_epi32(abcd, abcdSaved);
    if (--nBlocks == 0) break;
    p = pNext;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1b));
  state[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e, 3));
}

#endif  // TVX_SHA1_SHANI

}  // namespace

void Portable(std::uint32_t state[5], const std::uint8_t* p, std::size_t nBlocks) {
  std::uint32_t a = state[0];
  std::uint32_t b = state[1];
  std::uint32_t c = state[2];
  std::uint32_t d = state[3];
  std::uint32_t e = state[4];
  for (; nBlocks != 0; --nBlocks, p += 64) {
    std::uint32_t w[16];
    for (std::size_t i = 0; i < 16; ++i) w[i] = LoadBe32(p + 4 * i);
    const std::uint32_t aa = a, bb = b, cc = c, dd = d, ee = e;
    AllRounds(a, b, c, d, e, w, std::make_integer_sequence<int, 16>());
    a += aa;
    b += bb;
    c += cc;
    d += dd;
    e += ee;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
  state[4] = e;
}

#if defined(TVX_SHA1_SHANI)
const BlocksFn ShaNi = &ShaNiBlocks;

bool HasShaNi() {
  // CPUID rather than __builtin_cpu_supports, whose "sha" name not every compiler knows.
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  const bool bSse41 = (ecx & bit_SSE4_1) != 0;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  return bSse41 && (ebx & bit_SHA) != 0;
}
#else
const BlocksFn ShaNi = nullptr;

bool HasShaNi() { return false; }
#endif

BlocksFn Best() {
  static const BlocksFn s_pfn = HasShaNi() ? ShaNi : &Portable;
  return s_pfn;
}

}  // namespace TarvexUpload::Sha1Blocks
