// Calendar arithmetic of the program's clock values: whole days and seconds counted from
// 30 December 1899 00:00 local time (day 36526 is 1 January 2000), proleptic Gregorian.
#pragma once
#include <cstdint>

#include "support/Utils.h"

// The day number of a date ({2000, 1, 1} -> 36526); the time of day is ignored.
int64_t DayNumber(const TDateTime& t);
// A count of seconds as a date and time. Floor division: a negative count still gives a
// time of day from 00:00:00 to 23:59:59 (-21600 is 29 December 1899 18:00:00).
TDateTime DateTimeOfSeconds(int64_t seconds);
// The inverse: the seconds of a date and time.
int64_t SecondsOfDateTime(const TDateTime& t);
