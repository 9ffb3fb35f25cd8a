// The --bwlimit rate as the user writes it.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "tools/tarvex-upload/BandwidthOption.h"
#include "upload/UploadBandwidth.h"

namespace {

using TarvexTool::ParseBandwidthRate;

// Suffixes step by 1024, not 1000, so 1.5M in the table is 3 * kM / 2 = 1572864 bytes.
constexpr std::uint64_t kK = 1024;
constexpr std::uint64_t kM = 1024 * kK;
constexpr std::uint64_t kG = 1024 * kM;

struct SRateCase {
  const char* pszText;
  // A rate of 0 and an empty optional are different outcomes: 0K is accepted, 0.1 is refused.
  std::optional<std::uint64_t> rate;  // none: refused
};

TEST(BandwidthOptionTest, RatesAndRefusals) {
  // The upper bound is inclusive: 4096G and 4398046511104 are both 2^42 and pass, while one byte
  // more is refused. 17179869184G is 2^34 * 2^30, which a 64-bit product would wrap round to 0,
  // itself an accepted rate.
  const SRateCase cases[] = {
      {"20000", 20000},
      {"0", 0},
      {"0K", 0},
      {"0.0M", 0},
      {"800k", 800 * kK},
      {"800K", 800 * kK},
      {"50M", 50 * kM},
      {"50m", 50 * kM},
      {"1.5M", 3 * kM / 2},
      {"2G", 2 * kG},
      {"0.5K", 512},
      {"1.0000000001G", kG},  // a fraction of a byte is dropped
      {"1.9", 1},
      {"0001", 1},
      {"4096G", CUploadBandwidth::kMaxLimit},
      {"4398046511104", CUploadBandwidth::kMaxLimit},
      // Refused.
      {"", std::nullopt},
      {"K", std::nullopt},
      {"-5", std::nullopt},
      {"-0", std::nullopt},
      {"+5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"5 M", std::nullopt},
      {"5MB", std::nullopt},
      {"5KiB", std::nullopt},
      {"5T", std::nullopt},
      {"5x", std::nullopt},
      {"1e6", std::nullopt},
      {".5M", std::nullopt},
      {"5.M", std::nullopt},
      {"1.2.3", std::nullopt},
      {"0x10", std::nullopt},
      {"abc", std::nullopt},
      {"0.1", std::nullopt},  // not 0, yet less than a byte per second
      {"4096.1G", std::nullopt},
      {"4097G", std::nullopt},
      {"4398046511105", std::nullopt},
      {"18446744073709551616", std::nullopt},  // 2^64
      {"99999999999999999999999999K", std::nullopt},
      {"17179869184G", std::nullopt},  // 2^64 bytes
  };
  for (const SRateCase& c : cases) {
    EXPECT_EQ(ParseBandwidthRate(c.pszText), c.rate) << '"' << c.pszText << '"';
    // The problem text has to be empty exactly for the accepted rates, so the two functions cannot
    // disagree about a text.
    EXPECT_EQ(TarvexTool::BandwidthRateProblem(c.pszText).empty(), c.rate.has_value()) << c.pszText;
  }
}

TEST(BandwidthOptionTest, ScopeSetsTheCapAndPutsBackTheOneBefore) {
  CUploadBandwidth& bucket = CUploadBandwidth::Instance();
  // Starts from a cap other than 0, since a scope that merely cleared the limit on exit would pass
  // from 0 as well.
  bucket.SetLimit(12345);
  {
    TarvexTool::CBandwidthLimitScope scope(50 * kM);
    EXPECT_EQ(bucket.GetLimit(), 50 * kM);
  }
  EXPECT_EQ(bucket.GetLimit(), 12345u);
  // The instance is shared by the whole process, so the cap set above would otherwise reach later
  // tests.
  bucket.SetLimit(0);
}

}  // namespace
