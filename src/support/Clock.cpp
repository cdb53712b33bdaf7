/*
 * Converts the program's clock values to and from civil dates. DaysFromCivil and CivilFromDays map
 * a proleptic Gregorian date to and from days since 1 January 1970, working in 400-year eras of
 * 146097 days. The public functions shift that count by kDaysBefore1970 and split the time of day
 * off, or add it back.
 */
#include "support/Clock.h"

namespace {

constexpr int64_t kSecondsPerDay = 86400;
// Day 0 of the clock (30 December 1899) counted back from 1 January 1970.
constexpr int64_t kDaysBefore1970 = 25569;

// Days since 1 January 1970 of a civil date, and back.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March so that the leap day comes last; January and February belong to
  // the year before.
  y -= m <= 2;
  // Floor division, so negative years still fall into the right era.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // March gives 0; for m = 1 this is (153 * 10 + 2) / 5 = 306, the day of the March-based year on
  // which 1 January falls.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // The offset makes {1970, 1, 1} give 0: era 4, doe 135080, and 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

}  // namespace

int64_t DayNumber(const TDateTime& t) { return DaysFromCivil(t.year, t.month, t.day) + kDaysBefore1970; }

TDateTime DateTimeOfSeconds(int64_t seconds) {
  // C++ division truncates toward zero, so a negative remainder borrows one day: -1 gives days -1
  // and rest 86399, which is 23:59:59 on 29 December 1899.
  int64_t days = seconds / kSecondsPerDay, rest = seconds % kSecondsPerDay;
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }
  int64_t y;
  int m, d;
  CivilFromDays(days - kDaysBefore1970, y, m, d);
  return {static_cast<int>(y), m, d, static_cast<int>(rest / 3600),
          static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60)};
}

int64_t SecondsOfDateTime(const TDateTime& t) {
  // Fields are not range-checked: hour 25 simply adds a day's worth of seconds.
  return DayNumber(t) * kSecondsPerDay + t.hour * 3600 + t.minute * 60 + t.second;
}
