#pragma once
// The date-time value the viewer and the pages speak: days since 30 December 1899 with the
// time of day as the fraction, in local wall-clock time. Durations are the same kind of value
// (a fraction of a day). Calendar arithmetic is proleptic Gregorian and exact to the
// millisecond; conversions to and from system time go through the process's time zone.

#include <chrono>
#include <cstdint>

namespace platform {

using DateTime = double;

inline constexpr double kMillisecondsPerDay = 86'400'000.0;
inline constexpr double kSecondsPerDay = 86'400.0;
// 1 January 1970 as a date-time value.
inline constexpr int64_t kUnixEpochDays = 25'569;

struct CivilDateTime {
  int year = 1899;
  int month = 12;  // 1-12
  int day = 30;    // 1-31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  int dayOfWeek = 6;  // 0 = Sunday ... 6 = Saturday
};

// Whole days and the time of day in milliseconds, rounded to the nearest millisecond so that
// 10:00 stored as 0.41666... reads back as 10:00:00.000. For values before day 0 the time of
// day is the absolute fraction, as the viewer's dates have it.
struct DaysAndMillis {
  int64_t days;
  int64_t millis;  // 0 .. 86'399'999
};
DaysAndMillis SplitDateTime(DateTime value);

bool IsValidDate(int year, int month, int day);
// Throws std::invalid_argument for a date or time that does not exist.
DateTime EncodeDate(int year, int month, int day);
DateTime EncodeTime(int hour, int minute, int second = 0, int millisecond = 0);
CivilDateTime DecodeDateTime(DateTime value);
// Hours, minutes, seconds and milliseconds of a time of day; the date fields keep their defaults.
CivilDateTime DecodeTimeOfDay(int64_t millis);

DateTime DateOf(DateTime value);  // midnight of that day
DateTime TimeOf(DateTime value);  // the time of day alone
int DayOfMonth(DateTime value);

// Local wall-clock time <-> system time (UTC instants), by the process time zone (TZ).
DateTime DateTimeFromSystemTime(std::chrono::system_clock::time_point when);
std::chrono::system_clock::time_point SystemTimeFromDateTime(DateTime value);
DateTime Now();

}  // namespace platform
