/*
 * Checks the clock functions against properties that hold on any machine: order, unit and field
 * ranges, with no exact hour or day expected.
 */
#include <gtest/gtest.h>

#include "platform/Clock.h"

namespace {

TEST(ClockTest, MonotonicNeverGoesBack) {
  std::int64_t llLast = Platform::MonotonicMicros();
  for (int i = 0; i < 1000; ++i) {
    const std::int64_t llNow = Platform::MonotonicMicros();
    ASSERT_GE(llNow, llLast);
    llLast = llNow;
  }
}

TEST(ClockTest, WallClockIsUnixMilliseconds) {
  const std::int64_t llNow = Platform::WallClockMillis();
  EXPECT_GT(llNow, 1577836800000LL) << "after 2020-01-01: seconds or micros would fail";
  EXPECT_LT(llNow, 4102444800000LL) << "before 2100-01-01";
}

TEST(ClockTest, LocalTimeFieldsAreInRangeAndKeepMillis) {
  for (const std::int64_t llMillis : {0LL, 1LL, 999LL, 1700000000123LL, -1LL, -1001LL}) {
    const Platform::LocalTime t = Platform::ToLocalTime(llMillis);
    // West of UTC, moment 0 still falls on the last day of 1969.
    EXPECT_GE(t.year, 1969) << llMillis;
    EXPECT_GE(t.month, 1) << llMillis;
    EXPECT_LE(t.month, 12) << llMillis;
    EXPECT_GE(t.day, 1) << llMillis;
    EXPECT_LE(t.day, 31) << llMillis;
    EXPECT_LE(t.hour, 23) << llMillis;
    EXPECT_LE(t.min, 59) << llMillis;
    EXPECT_LE(t.sec, 60) << llMillis;
    // C++ remainders keep the sign, so -1 gives -1 + 1000 = 999, and 0 gives 1000 % 1000 = 0.
    EXPECT_EQ(t.millis, ((llMillis % 1000) + 1000) % 1000) << llMillis;
  }
  // This moment is in mid-November, so no zone offset can change the month.
  const Platform::LocalTime later = Platform::ToLocalTime(1700000000123LL);
  EXPECT_EQ(later.year, 2023);
  EXPECT_EQ(later.month, 11);
}

}  // namespace
