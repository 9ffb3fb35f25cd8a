// MD5 and SHA-1 of 128 KiB chunks, ours next to OpenSSL's EVP interface, in bytes per second.
// After the runs a summary line gives the ratio ours/OpenSSL for each digest, then the same
// ratio from passes of ours and OpenSSL's taken in turn, which clock drift between the runs
// cannot tilt.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "digest/Md5.h"
#include "digest/Sha1.h"
#include "digest/Sha1Blocks.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr std::size_t kChunk = 0x20000;     // the digest workers' read size
constexpr std::size_t kChunksPerFile = 64;  // one 8 MiB "file" per iteration
constexpr std::size_t kFileBytes = kChunk * kChunksPerFile;

// The fixed seed gives both implementations and every run the same bytes. The fill happens on the
// first call, and later calls return the same vector.
const std::vector<std::uint8_t>& Chunk() {
  static const std::vector<std::uint8_t> s_chunk = [] {
    std::vector<std::uint8_t> bytes(kChunk);
    std::mt19937 rng(1);
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(rng());
    return bytes;
  }();
  return s_chunk;
}

struct SMdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, SMdCtxFree>;

// One "file" through our digest, as a digest worker reads it.
template <class TDigest>
void OurFile() {
  const std::vector<std::uint8_t>& chunk = Chunk();
  TDigest digest;
  for (std::size_t i = 0; i < kChunksPerFile; ++i) digest.Update(chunk.data(), chunk.size());
  std::uint8_t out[TDigest::kDigestSize];
  digest.Final(out);
  benchmark::DoNotOptimize(out);
}

// The same "file" through OpenSSL.
void OpenSslFile(EVP_MD_CTX* pCtx, const EVP_MD* pMd) {
  const std::vector<std::uint8_t>& chunk = Chunk();
  EVP_DigestInit_ex(pCtx, pMd, nullptr);
  for (std::size_t i = 0; i < kChunksPerFile; ++i) {
    EVP_DigestUpdate(pCtx, chunk.data(), chunk.size());
  }
  std::uint8_t out[EVP_MAX_MD_SIZE];
  unsigned int nOut = 0;
  EVP_DigestFinal_ex(pCtx, out, &nOut);
  benchmark::DoNotOptimize(out);
}

template <class TDigest>
void BM_Ours(benchmark::State& state) {
  for (auto _ : state) OurFile<TDigest>();  // NOLINT(clang-analyzer-deadcode.DeadStores)
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

// The portable SHA-1 compression alone, for processors without SHA instructions.
void BM_OursSha1Portable(benchmark::State& state) {
  const std::vector<std::uint8_t>& chunk = Chunk();
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    std::uint32_t words[5] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u, 0xc3d2e1f0u};
    for (std::size_t i = 0; i < kChunksPerFile; ++i) {
      TarvexUpload::Sha1Blocks::Portable(words, chunk.data(), chunk.size() / 64);
    }
    benchmark::DoNotOptimize(words);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

void BM_OpenSsl(benchmark::State& state, const EVP_MD* pMd) {
  MdCtxPtr spCtx(EVP_MD_CTX_new());
  for (auto _ : state) OpenSslFile(spCtx.get(), pMd);  // NOLINT(clang-analyzer-deadcode.DeadStores)
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

double SecondsOf(const std::function<void()>& fnPass) {
  const auto start = std::chrono::steady_clock::now();
  fnPass();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Passes of ours and theirs in turn (which goes first alternates): the median and quartiles of
// theirs/ours per pair, and the median seconds of a pass of each.
struct SPaired {
  double dRatio;
  double dLowQuartile;
  double dHighQuartile;
  double dOursSeconds;
  double dTheirsSeconds;
};

SPaired MeasurePaired(const std::function<void()>& fnOurs, const std::function<void()>& fnTheirs,
                      int nPairs) {
  std::vector<double> ratios;
  std::vector<double> ours;
  std::vector<double> theirs;
  for (int i = 0; i < nPairs; ++i) {
    const bool bOursFirst = i % 2 == 0;
    const double dFirst = SecondsOf(bOursFirst ? fnOurs : fnTheirs);
    const double dSecond = SecondsOf(bOursFirst ? fnTheirs : fnOurs);
    ours.push_back(bOursFirst ? dFirst : dSecond);
    theirs.push_back(bOursFirst ? dSecond : dFirst);
    ratios.push_back(theirs.back() / ours.back());
  }
  for (std::vector<double>* pValues : {&ratios, &ours, &theirs}) {
    std::sort(pValues->begin(), pValues->end());
  }
  const std::size_t n = ratios.size();
  return {ratios[n / 2], ratios[n / 4], ratios[3 * n / 4], ours[n / 2], theirs[n / 2]};
}

#if defined(__x86_64__) && defined(__GNUC__)
#define TVX_BENCH_SHA1_BOUND 1

// Seconds for nChains runs of chain, each four dependent instructions (asm, so the compiler can
// neither fold nor reorder them).
template <class TChain>
double TimeChains(long nChains, TChain&& chain) {
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < nChains; ++i) chain();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The core's clock, from additions that each wait one cycle for the one before, and the
// latency of sha1rnds4 in those cycles. On one stream SHA-1 on the SHA unit is a chain of 20
// dependent sha1rnds4 a block plus the add of the saved state that the next block's first
// rounds wait for: no implementation gets below 20 x latency + 1 cycles a block.
struct SSha1Bound {
  double dHz;
  double dRoundsLatency;
};

SSha1Bound MeasureSha1Bound() {
  constexpr long kChains = 50'000'000;
  __m128i x = _mm_set1_epi32(1);
  const __m128i y = _mm_set1_epi32(3);
  const double dAdd = TimeChains(kChains, [&] {
    asm volatile("paddd %1, %0\n\tpaddd %1, %0\n\tpaddd %1, %0\n\tpaddd %1, %0" : "+x"(x) : "x"(y));
  });
  const double dRounds = TimeChains(kChains, [&] {
    asm volatile(
        "sha1rnds4 $0, %1, %0\n\tsha1rnds4 $0, %1, %0\n\tsha1rnds4 $0, %1, %0\n\t"
        "sha1rnds4 $0, %1, %0"
        : "+x"(x)
        : "x"(y));
  });
  benchmark::DoNotOptimize(x);
  return {4.0 * kChains / dAdd, dRounds / dAdd};
}
#endif

// Collects bytes/s per run name for the ratio lines.
class CRatioReporter : public benchmark::ConsoleReporter {
 public:
  CRatioReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Of the aggregates only the median is a usable rate here; a stddev or cv would overwrite it
      // with a spread. The median is reported after the repetitions, so its assignment below
      // replaces theirs.
      if (run.run_type != Run::RT_Iteration && run.aggregate_name != "median") continue;
      auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) m_rates[run.run_name.function_name] = it->second.value;
    }
    // The base class prints the usual table; without this call the rates would be collected but
    // not shown.
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios() const {
    for (const char* pszName : {"MD5", "SHA1"}) {
      if (!_HasBoth(pszName)) continue;
      const double dOurs = m_rates.at(std::string("BM_Ours") + pszName);
      const double dTheirs = m_rates.at(std::string("BM_OpenSsl") + pszName);
      std::printf("ratio ours/OpenSSL %-4s %.3f  (%.0f MiB/s vs %.0f MiB/s)\n", pszName,
                  dOurs / dTheirs, dOurs / 1048576, dTheirs / 1048576);
    }
  }

  // For each digest whose two runs were selected: kPairs pairs of one "file" each.
  void PrintPairedRatios() const {
    MdCtxPtr spCtx(EVP_MD_CTX_new());
    if (_HasBoth("MD5")) {
      _PrintPaired("MD5", MeasurePaired(
                              &OurFile<TarvexUpload::CMd5>,
                              [&] { OpenSslFile(spCtx.get(), EVP_md5()); }, kPairs));
    }
    if (_HasBoth("SHA1")) {
      const SPaired paired = MeasurePaired(
          &OurFile<TarvexUpload::CSha1>, [&] { OpenSslFile(spCtx.get(), EVP_sha1()); }, kPairs);
      _PrintPaired("SHA1", paired);
#if defined(TVX_BENCH_SHA1_BOUND)
      if (TarvexUpload::Sha1Blocks::HasShaNi()) _PrintSha1Bound(paired);
#endif
    }
  }

 private:
  static constexpr int kPairs = 201;

  bool _HasBoth(const char* pszName) const {
    const auto ours = m_rates.find(std::string("BM_Ours") + pszName);
    const auto theirs = m_rates.find(std::string("BM_OpenSsl") + pszName);
    return ours != m_rates.end() && theirs != m_rates.end() && ours->second > 0 &&
           theirs->second > 0;
  }

  static void _PrintPaired(const char* pszName, const SPaired& paired) {
    std::printf("paired ours/OpenSSL %-4s %.4f  (quartiles %.4f %.4f; %d pairs)\n", pszName,
                paired.dRatio, paired.dLowQuartile, paired.dHighQuartile, kPairs);
  }

#if defined(TVX_BENCH_SHA1_BOUND)
  // The paired passes in cycles a block, against the floor of the SHA unit's dependent rounds.
  static void _PrintSha1Bound(const SPaired& paired) {
    const SSha1Bound bound = MeasureSha1Bound();
    const double dBlocks = static_cast<double>(kFileBytes) / 64;
    const double dFloor = 20 * bound.dRoundsLatency + 1;
    std::printf(
        "SHA-1 cycles a block: ours %.1f, OpenSSL %.1f; floor %.1f (sha1rnds4 latency %.2f "
        "cycles, clock %.2f GHz)\n",
        paired.dOursSeconds * bound.dHz / dBlocks, paired.dTheirsSeconds * bound.dHz / dBlocks,
        dFloor, bound.dRoundsLatency, bound.dHz / 1e9);
  }
#endif

  std::map<std::string, double> m_rates;
};

}  // namespace

// PrintRatios looks these names up as prefix plus digest name, so renaming one side silently drops
// its ratio line. The portable run has a key of its own and stays out of the ratios.
BENCHMARK(BM_Ours<TarvexUpload::CMd5>)->Name("BM_OursMD5");
BENCHMARK_CAPTURE(BM_OpenSsl, MD5, EVP_md5())->Name("BM_OpenSslMD5");
BENCHMARK(BM_Ours<TarvexUpload::CSha1>)->Name("BM_OursSHA1");
BENCHMARK_CAPTURE(BM_OpenSsl, SHA1, EVP_sha1())->Name("BM_OpenSslSHA1");
BENCHMARK(BM_OursSha1Portable)->Name("BM_OursSHA1Portable");

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  CRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  reporter.PrintPairedRatios();
  benchmark::Shutdown();
  return 0;
}
