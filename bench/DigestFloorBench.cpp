// tvx_digest_floor FILE: the floor the design sets for the digest phase of FILE: the slower of
// the two digests' compute time (each read in the workers' 128 KiB chunks, one pass per digest,
// no pauses) plus the throttle's pause per chunk while two digest workers are active. Prints
// one JSON line; "floor" uses the table's pause, "floor_measured_sleep" what that pause takes
// on this machine.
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
  const int nPauseMs = TarvexUpload::DigestThrottleMs(2);
  constexpr int kSleeps = 200;
  const std::int64_t llT0 = Platform::MonotonicMicros();
  for (int i = 0; i < kSleeps; ++i) Platform::SleepMs(nPauseMs);
  const double dSleepMs = static_cast<double>(Platform::MonotonicMicros() - llT0) / 1e3 / kSleeps;
  const double dSlower = dMd5 > dSha1 ? dMd5 : dSha1;
  std::printf(
      "{\"chunks\":%lld,\"md5\":%.6f,\"sha1\":%.6f,\"pause_ms\":%d,\"pause_measured_ms\":%.4f,"
      "\"floor\":%.6f,\"floor_measured_sleep\":%.6f}\n",
      static_cast<long long>(llChunks), dMd5, dSha1, nPauseMs, dSleepMs,
      dSlower + static_cast<double>(llChunks) * nPauseMs / 1e3,
      dSlower + static_cast<double>(llChunks) * dSleepMs / 1e3);
  return 0;
}
