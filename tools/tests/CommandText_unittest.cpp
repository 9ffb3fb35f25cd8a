// The shared pieces of the commands' JSON: counts as numbers, the service's times as UTC.
#include "tools/tarvex-upload/CommandText.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/Clock.h"
#include "platform/Format.h"

namespace {

using TarvexTool::CountJson;
using TarvexTool::UtcTimeJson;

TEST(CommandTextTest, CountsAreNumbersAndNullWhenTheServiceSentNone) {
  EXPECT_EQ(CountJson("0"), Json::Value(0));
  EXPECT_TRUE(CountJson("0").isIntegral());
  EXPECT_EQ(CountJson("123456789012"), Json::Value(Json::Int64{123456789012}));
  for (const char* pszText : {"", "-1", "12a", " 1", "1234567890123456789"}) {
    EXPECT_TRUE(CountJson(pszText).isNull()) << pszText;
  }
}

// The service writes its times in the local zone without saying so: read in this machine's
// zone, they come out as the same moment in UTC, in winter and in summer.
TEST(CommandTextTest, TheServicesLocalTimesComeOutAsTheSameMomentInUtc) {
  const struct {
    std::int64_t llMillis;
    const char* pszUtc;
  } kCases[] = {{1800000000000, "2027-01-15T08:00:00Z"}, {1783000000000, "2026-07-02T13:46:40Z"}};
  for (const auto& c : kCases) {
    const Platform::LocalTime t = Platform::ToLocalTime(c.llMillis);
    const std::string strLocal = Platform::Format("%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month,
                                                  t.day, t.hour, t.min, t.sec);
    EXPECT_EQ(UtcTimeJson(strLocal), Json::Value(c.pszUtc)) << strLocal;
  }
  for (const char* pszText : {"", "2027-01-15", "2027-13-01 00:00:00", "2027-01-15T08:00:00",
                              "2027-01-15 08:00:00 extra"}) {
    EXPECT_TRUE(UtcTimeJson(pszText).isNull()) << pszText;
  }
}

TEST(CommandTextTest, EveryJsonLineCarriesTheSchemaVersion) {
  std::ostringstream out;
  Json::Value root;
  root["command"] = "albums";
  TarvexTool::WriteJsonLine(root, out);
  EXPECT_EQ(out.str(), "{\"command\":\"albums\",\"schema\":1}\n");
}

}  // namespace
