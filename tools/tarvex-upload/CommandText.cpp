/*
 * Turns count and time texts into JSON values, with null for a text that does not fit. A count is
 * read digit by digit; a local time becomes milliseconds, is shifted by the machine's zone offset
 * and is written back as a UTC date. DaysFromCivil and the end of UtcTimeJson are inverse
 * calculations, so a change to one needs its counterpart in the other.
 */
#include "tools/tarvex-upload/CommandText.h"

#include <cstdio>

#include "platform/Format.h"

namespace TarvexTool {

namespace {

// Days from 1970-01-01 to the civil date |y|-|m|-|d| (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  // Years are counted from March, so that a leap day comes last in its year. 1970-01-01 is thus
  // month 10 of 1969: era 4, year 369 of it, day 306, in sum day 719468, which the last line takes
  // off to give 0.
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::int64_t FieldsAsUtcMillis(int y, int mo, int d, int h, int mi, int s) {
  return ((DaysFromCivil(y, mo, d) * 24 + h) * 60 + mi) * 60000LL + s * 1000LL;
}

// How far the local zone is ahead of UTC at |llMillis|.
std::int64_t LocalOffsetMillis(std::int64_t llMillis) {
  const Platform::LocalTime t = Platform::ToLocalTime(llMillis);
  return FieldsAsUtcMillis(t.year, t.month, t.day, t.hour, t.min, t.sec) + t.millis - llMillis;
}

}  // namespace

Json::Value CountJson(const std::string& strText) {
  // Eighteen digits at most, so the sum below cannot overflow 64 bits.
  if (strText.empty() || strText.size() > 18) return Json::Value(Json::nullValue);
  Json::Int64 llValue = 0;
  for (const char c : strText) {
    if (c < '0' || c > '9') return Json::Value(Json::nullValue);
    llValue = llValue * 10 + (c - '0');
  }
  return Json::Value(llValue);
}

Json::Value UtcTimeJson(const std::string& strLocalText) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char cEnd = 0;
  // The trailing %c must stay unread: a seventh field means text after the seconds.
  if (strLocalText.size() != 19 ||
      std::sscanf(strLocalText.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s,
                  &cEnd) != 6 ||
      mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60 || y < 1970) {
    return Json::Value(Json::nullValue);
  }
  const std::int64_t llAsUtc = FieldsAsUtcMillis(y, mo, d, h, mi, s);
  // The zone's offset at that moment (not now's): a summer time between moves it.
  const std::int64_t llGuess = llAsUtc - LocalOffsetMillis(llAsUtc);
  // Where clocks go from UTC+1 to UTC+2 at 01:00 UTC, local 01:30 is first shifted by two hours to
  // 23:30; the offset there is one hour, which gives the right 00:30.
  const std::int64_t llUtc = llAsUtc - LocalOffsetMillis(llGuess);
  // Rounds down before 1970 too: -1800000 ms is day -1 at 23:30.
  const std::int64_t llDays = (llUtc >= 0 ? llUtc : llUtc - 86399999) / 86400000;
  const std::int64_t llSecondOfDay = (llUtc - llDays * 86400000) / 1000;
  // Back from days to the civil date.
  const std::int64_t z = llDays + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int nDay = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int nMonth = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int nYear = static_cast<int>(yoe + era * 400 + (nMonth <= 2 ? 1 : 0));
  return Json::Value(Platform::Format(
      "%04d-%02d-%02dT%02d:%02d:%02dZ", nYear, nMonth, nDay, static_cast<int>(llSecondOfDay / 3600),
      static_cast<int>(llSecondOfDay / 60 % 60), static_cast<int>(llSecondOfDay % 60)));
}

}  // namespace TarvexTool
