// Proleptic Gregorian civil dates and day counts since 1970-01-01, after
// Howard Hinnant's algorithms; exact for every 64-bit year the callers use.
#pragma once
#include <cstdint>

// Days from 1970-01-01 to the date (negative before it).
int64_t days_from_civil(int64_t year, int month, int day);
// The date of a day count from 1970-01-01.
void civil_from_days(int64_t days, int64_t& year, int& month, int& day);
