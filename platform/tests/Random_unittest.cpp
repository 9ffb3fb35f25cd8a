/*
 * Checks Platform::RandomHex: the argument counts hex digits rather than bytes, zero gives an
 * empty string, and 50 draws of 32 digits must all differ.
 */
#include "platform/Random.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(RandomHexTest, GivesTheDigitsAskedForLowercaseAndUnrepeated) {
  EXPECT_EQ(Platform::RandomHex(0), "");
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string strKey = Platform::RandomHex(32);
    ASSERT_EQ(strKey.size(), 32u);
    EXPECT_EQ(strKey.find_first_not_of("0123456789abcdef"), std::string::npos) << strKey;
    seen.insert(strKey);
  }
  EXPECT_EQ(seen.size(), 50u) << "128 random bits never repeat in 50 draws";
}

}  // namespace
