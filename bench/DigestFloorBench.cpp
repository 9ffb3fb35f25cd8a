// tvx_digest_floor FILE: the floor of the digest phase of FILE. Each digest's compute time is one
// pass over the file in the workers' 128 KiB chunks, no pauses; the two workers run side by
// side, each pausing after every chunk as the throttle says for the workers still running (two
// until the faster one ends, then one), and the floor is when the later one ends. Prints one
// JSON line; "floor" uses the throttle's pauses, "floor_measured_sleep" what those pauses take
// on this machine. "md5_kernel" and "sha1_kernel" are the digests alone over as many bytes held
// in memory (no reads): what a digest of the file cannot go below.
#include <cstdio>
#include <memory>

#include "digest/Md5.h"
#include "digest/Sha1.h"
#include "platform/Clock.h"
#include "platform/File.h"
#include "platform/Text.h"
#include "platform/Thread.h"
#include "upload/DigestThread.h"

namespace {

template <class TDigest>
double DigestSeconds(const char* pszPath, std::int64_t* pllChunks) {
  Platform::CFile file;
  if (!file.Open(Platform::Utf8ToUtf16(pszPath), Platform::FileMode::Read)) return -1;
  auto pBuffer = std::make_unique<std::uint8_t[]>(TarvexUpload::kDigestChunkSize);
  TDigest digest;
  std::uint8_t result[TDigest::kDigestSize];
  *pllChunks = 0;
  const std::int64_t llT0 = Platform::MonotonicMicros();
  for (;;) {
    const std::int64_t n = file.Read(pBuffer.get(), TarvexUpload::kDigestChunkSize);
    if (n <= 0) break;
    digest.Update(pBuffer.get(), static_cast<std::size_t>(n));
    ++*pllChunks;
  }
  digest.Final(result);
  return static_cast<double>(Platform::MonotonicMicros() - llT0) / 1e6;
}

// The same number of chunks digested from one buffer in memory.
template <class TDigest>
double KernelSeconds(std::int64_t llChunks) {
  auto pBuffer = std::make_unique<std::uint8_t[]>(TarvexUpload::kDigestChunkSize);
  for (std::size_t i = 0; i < TarvexUpload::kDigestChunkSize; ++i) {
    pBuffer[i] = static_cast<std::uint8_t>(i * 131 + i / 977);
  }
  TDigest digest;
  std::uint8_t result[TDigest::kDigestSize];
  const std::int64_t llT0 = Platform::MonotonicMicros();
  for (std::int64_t i = 0; i < llChunks; ++i) {
    digest.Update(pBuffer.get(), TarvexUpload::kDigestChunkSize);
  }
  digest.Final(result);
  return static_cast<double>(Platform::MonotonicMicros() - llT0) / 1e6;
}

// When the later of two workers ends: each takes |dChunkA| or |dChunkB| seconds per chunk plus
// the pause for the workers running (|dPause2| while both do, |dPause1| after).
double SideBySide(double dChunkA, double dChunkB, double dChunks, double dPause2, double dPause1) {
  const double dEndA = dChunks * (dChunkA + dPause2);
  const double dEndB = dChunks * (dChunkB + dPause2);
  const double dFirst = dEndA < dEndB ? dEndA : dEndB;
  const double dLaterChunk = dEndA < dEndB ? dChunkB : dChunkA;
  const double dDone = dFirst / (dLaterChunk + dPause2);
  return dFirst + (dChunks - dDone) * (dLaterChunk + dPause1);
}

double MeasuredSleepSeconds(int nMs) {
  constexpr int kSleeps = 200;
  const std::int64_t llT0 = Platform::MonotonicMicros();
  for (int i = 0; i < kSleeps; ++i) Platform::SleepMs(nMs);
  return static_cast<double>(Platform::MonotonicMicros() - llT0) / 1e6 / kSleeps;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tvx_digest_floor FILE\n");
    return 2;
  }
  std::int64_t llChunks = 0;
  const double dMd5 = DigestSeconds<TarvexUpload::CMd5>(argv[1], &llChunks);
  const double dSha1 = DigestSeconds<TarvexUpload::CSha1>(argv[1], &llChunks);
  if (dMd5 < 0 || dSha1 < 0) {
    std::fprintf(stderr, "tvx_digest_floor: cannot read %s\n", argv[1]);
    return 1;
  }
  const double dMd5Kernel = KernelSeconds<TarvexUpload::CMd5>(llChunks);
  const double dSha1Kernel = KernelSeconds<TarvexUpload::CSha1>(llChunks);
  const int nPause2Ms = TarvexUpload::DigestThrottleMs(2);
  const int nPause1Ms = TarvexUpload::DigestThrottleMs(1);
  const double dSleep2 = MeasuredSleepSeconds(nPause2Ms);
  const double dSleep1 = MeasuredSleepSeconds(nPause1Ms);
  const auto dChunks = static_cast<double>(llChunks > 0 ? llChunks : 1);
  const double dMd5Chunk = dMd5 / dChunks;
  const double dSha1Chunk = dSha1 / dChunks;
  std::printf(
      "{\"chunks\":%lld,\"md5\":%.6f,\"sha1\":%.6f,\"md5_kernel\":%.6f,"
      "\"sha1_kernel\":%.6f,\"pause_ms\":%d,\"pause_one_ms\":%d,\"pause_measured_ms\":%.4f,"
      "\"pause_one_measured_ms\":%.4f,\"floor\":%.6f,\"floor_measured_sleep\":%.6f}\n",
      static_cast<long long>(llChunks), dMd5, dSha1, dMd5Kernel, dSha1Kernel, nPause2Ms, nPause1Ms,
      dSleep2 * 1e3, dSleep1 * 1e3,
      SideBySide(dMd5Chunk, dSha1Chunk, dChunks, nPause2Ms / 1e3, nPause1Ms / 1e3),
      SideBySide(dMd5Chunk, dSha1Chunk, dChunks, dSleep2, dSleep1));
  return 0;
}
