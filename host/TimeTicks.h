// The host's monotonic clock. Safe from any thread.
#pragma once

#include <compare>
#include <cstdint>

namespace Tavrik {

// A point of a monotonic clock in microseconds; never goes back, unrelated to wall time.
class TimeTicks {
 public:
  constexpr TimeTicks() = default;
  static TimeTicks Now();
  static constexpr TimeTicks FromInternalValue(std::int64_t llMicros) {
    return TimeTicks(llMicros);
  }

  constexpr std::int64_t ToInternalValue() const { return m_llMicros; }
  constexpr bool IsNull() const { return m_llMicros == 0; }

  // Microseconds from |other| to this point.
  friend constexpr std::int64_t operator-(TimeTicks a, TimeTicks b) {
    return a.m_llMicros - b.m_llMicros;
  }
  // NOLINTNEXTLINE(modernize-use-nullptr): flags the literal 0 of the defaulted comparison itself
  friend constexpr auto operator<=>(TimeTicks, TimeTicks) = default;

 private:
  explicit constexpr TimeTicks(std::int64_t llMicros) : m_llMicros(llMicros) {}
  std::int64_t m_llMicros = 0;
};

}  // namespace Tavrik
