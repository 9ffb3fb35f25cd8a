#include "tools/tarvex-upload/BandwidthOption.h"

#include "upload/UploadBandwidth.h"

namespace TarvexTool {

namespace {

constexpr std::uint64_t kMax = CUploadBandwidth::kMaxLimit;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

struct SFraction {
  std::uint64_t ullDigits = 0;
  std::uint64_t ullScale = 1;
  bool bNonZero = false;
};

// The digits after the point from |i| on (|i| moves past them); false when there are none.
// Digits past the ninth (below a byte even of a G) are read and dropped.
bool ReadFraction(std::string_view text, std::size_t& i, SFraction& fraction) {
  if (i == text.size() || !IsDigit(text[i])) return false;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    fraction.bNonZero = fraction.bNonZero || text[i] != '0';
    if (fraction.ullScale < 1000000000) {
      fraction.ullDigits = fraction.ullDigits * 10 + static_cast<std::uint64_t>(text[i] - '0');
      fraction.ullScale *= 10;
    }
  }
  return true;
}

// K, M and G (either case) are 1024-based.
std::optional<std::uint64_t> MultiplierOf(char c) {
  switch (c) {
    case 'k':
    case 'K':
      return std::uint64_t{1} << 10;
    case 'm':
    case 'M':
      return std::uint64_t{1} << 20;
    case 'g':
    case 'G':
      return std::uint64_t{1} << 30;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<std::uint64_t> ParseBandwidthRate(std::string_view text) {
  std::size_t i = 0;
  // The whole part, kept within the cap as it grows (the multiplier only makes it larger).
  std::uint64_t ullWhole = 0;
  if (i == text.size() || !IsDigit(text[i])) return std::nullopt;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    ullWhole = ullWhole * 10 + static_cast<std::uint64_t>(text[i] - '0');
    if (ullWhole > kMax) return std::nullopt;
  }
  SFraction fraction;
  if (i < text.size() && text[i] == '.' && !ReadFraction(text, ++i, fraction)) return std::nullopt;
  const std::uint64_t ullFraction = fraction.ullDigits;
  const std::uint64_t ullScale = fraction.ullScale;
  const bool bFraction = fraction.bNonZero;
  std::uint64_t ullMultiplier = 1;
  if (i < text.size()) {
    const std::optional<std::uint64_t> multiplier = MultiplierOf(text[i]);
    if (!multiplier) return std::nullopt;
    ullMultiplier = *multiplier;
    ++i;
  }
  if (i != text.size()) return std::nullopt;
  if (ullWhole > kMax / ullMultiplier) return std::nullopt;
  // The fraction is below 10^9, the multiplier at most 2^30: within 64 bits.
  const std::uint64_t ullRate = ullWhole * ullMultiplier + ullFraction * ullMultiplier / ullScale;
  if (ullRate > kMax) return std::nullopt;
  if (ullRate == 0 && (ullWhole != 0 || bFraction)) return std::nullopt;  // not 0, yet under 1
  return ullRate;
}

std::string BandwidthRateProblem(std::string_view text) {
  if (ParseBandwidthRate(text)) return {};
  return "not a rate: '" + std::string(text) +
         "' (bytes per second from 1 to 4096G, or 0 for no cap; e.g. 20000, 800K, 1.5M, 50M; K, "
         "M, G are 1024-based)";
}

CBandwidthLimitScope::CBandwidthLimitScope(std::uint64_t ullBytesPerSecond)
    : m_ullBefore(CUploadBandwidth::Instance().GetLimit()) {
  CUploadBandwidth::Instance().SetLimit(ullBytesPerSecond);
}

CBandwidthLimitScope::~CBandwidthLimitScope() {
  CUploadBandwidth::Instance().SetLimit(m_ullBefore);
}

}  // namespace TarvexTool
