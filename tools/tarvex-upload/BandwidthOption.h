// --bwlimit: the rate a user writes, and the run's hold on the process's bandwidth cap.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace TarvexTool {

// Bytes per second from a rate such as "20000", "800k", "1.5M" or "2G": digits, an optional
// fraction after a point, an optional suffix K, M or G (either case) that multiplies by 1024,
// 1024^2 or 1024^3; a fraction of a byte is dropped. "0" is no cap. Nothing else is a rate:
// no sign, spaces, exponent or other suffix, nothing above CUploadBandwidth::kMaxLimit, nor a
// rate that is not 0 but comes to less than one byte per second.
std::optional<std::uint64_t> ParseBandwidthRate(std::string_view text);

// Why |text| is no rate, for a usage error; empty when it is one.
std::string BandwidthRateProblem(std::string_view text);

// Sets the process's cap for a run and puts back the one before when the run ends.
class CBandwidthLimitScope {
 public:
  explicit CBandwidthLimitScope(std::uint64_t ullBytesPerSecond);
  ~CBandwidthLimitScope();
  CBandwidthLimitScope(const CBandwidthLimitScope&) = delete;
  CBandwidthLimitScope& operator=(const CBandwidthLimitScope&) = delete;

 private:
  std::uint64_t m_ullBefore;
};

}  // namespace TarvexTool
