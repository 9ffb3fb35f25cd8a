// MD5 and SHA-1 of 128 KiB chunks, ours next to OpenSSL's EVP interface, in bytes per second.
// After the runs a summary line gives the ratio ours/OpenSSL for each digest.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "digest/Md5.h"
#include "digest/Sha1.h"
#include "digest/Sha1Blocks.h"

namespace {

constexpr std::size_t kChunk = 0x20000;     // the digest workers' read size
constexpr std::size_t kChunksPerFile = 64;  // one 8 MiB "file" per iteration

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

template <class TDigest>
void BM_Ours(benchmark::State& state) {
  // Taken before the loop so that the one-time fill stays out of the timed region.
  const std::vector<std::uint8_t>& chunk = Chunk();
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    // A new context per iteration makes each one a complete message: 64 updates of 131072 bytes,
    // 8388608 in all, then the padding in Final.
    TDigest digest;
    for (std::size_t i = 0; i < kChunksPerFile; ++i) digest.Update(chunk.data(), chunk.size());
    std::uint8_t out[TDigest::kDigestSize];
    digest.Final(out);
    benchmark::DoNotOptimize(out);
  }
  // This sets the bytes_per_second counter that CRatioReporter reads.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunk * kChunksPerFile));
}

// The portable SHA-1 compression alone, for processors without SHA instructions.
void BM_OursSha1Portable(benchmark::State& state) {
  const std::vector<std::uint8_t>& chunk = Chunk();
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    // The standard SHA-1 starting words, set here because no context is involved. No padding
    // follows, so the words end as a chaining state and not as a digest.
    std::uint32_t words[5] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u, 0xc3d2e1f0u};
    for (std::size_t i = 0; i < kChunksPerFile; ++i) {
      // A chunk is exactly 131072 / 64 = 2048 blocks, so no remainder is dropped.
      TarvexUpload::Sha1Blocks::Portable(words, chunk.data(), chunk.size() / 64);
    }
    benchmark::DoNotOptimize(words);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunk * kChunksPerFile));
}

struct SMdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

void BM_OpenSsl(benchmark::State& state, const EVP_MD* pMd) {
  const std::vector<std::uint8_t>& chunk = Chunk();
  // One context lasts for all iterations and EVP_DigestInit_ex restarts it, which keeps its
  // allocation out of the timing.
  std::unique_ptr<EVP_MD_CTX, SMdCtxFree> spCtx(EVP_MD_CTX_new());
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    EVP_DigestInit_ex(spCtx.get(), pMd, nullptr);
    for (std::size_t i = 0; i < kChunksPerFile; ++i) {
      EVP_DigestUpdate(spCtx.get(), chunk.data(), chunk.size());
    }
    std::uint8_t out[EVP_MAX_MD_SIZE];
    unsigned int nOut = 0;
    EVP_DigestFinal_ex(spCtx.get(), out, &nOut);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunk * kChunksPerFile));
}

// Collects bytes/s per run name for the ratio line.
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
      const auto ours = m_rates.find(std::string("BM_Ours") + pszName);
      const auto theirs = m_rates.find(std::string("BM_OpenSsl") + pszName);
      // A benchmark filter can leave out either side, and then that digest gets no line. The rate
      // check also keeps the division below defined.
      if (ours == m_rates.end() || theirs == m_rates.end() || theirs->second <= 0) continue;
      // Above 1 means ours is faster: 600 MiB/s against 500 MiB/s prints 1.200.
      std::printf("ratio ours/OpenSSL %-4s %.3f  (%.0f MiB/s vs %.0f MiB/s)\n", pszName,
                  ours->second / theirs->second, ours->second / 1048576, theirs->second / 1048576);
    }
  }

 private:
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
  // The rates exist only once the runs have gone through this same reporter.
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
