/*
 * Converts between day-count date-times, calendar fields and the system clock. A value holds whole
 * days plus a fraction of a day, and SplitDateTime turns it into days and milliseconds for the
 * decoding functions. Calendar work runs on days since 1970, shifted by kUnixEpochDays.
 * Conversions to and from the system clock go through the local time zone.
 */
#include "platform/datetime.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <stdexcept>

namespace platform {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last. 1970-01-01 becomes year 1969, day
  // 306: era 4 gives 584388 and the rest 135080, together 719468, so the result is 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // `mp` counts months from March, so 0 is March and 10 is January, which belongs to the next
  // calendar year.
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (month <= 2));
}

// `month` must be 1 to 12, as it indexes the table.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

DaysAndMillis SplitDateTime(DateTime value) {
  if (!std::isfinite(value)) throw std::invalid_argument("date-time value is not a number");
  const double whole = std::trunc(value);
  int64_t days = static_cast<int64_t>(whole);
  // The fraction is measured away from zero, so the time of day is not negative: -1.25 gives day
  // -1 and 06:00.
  int64_t millis = std::llround(std::fabs(value - whole) * kMillisecondsPerDay);
  // Rounding can reach a full day, as with 0.9999999999; it is carried into the day count, away
  // from zero.
  if (millis >= static_cast<int64_t>(kMillisecondsPerDay)) {
    millis -= static_cast<int64_t>(kMillisecondsPerDay);
    days += value >= 0 ? 1 : -1;
  }
  return {days, millis};
}

bool IsValidDate(int year, int month, int day) {
  // The month is tested before DaysInMonth uses it.
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         day <= DaysInMonth(year, month);
}

DateTime EncodeDate(int year, int month, int day) {
  if (!IsValidDate(year, month, day)) throw std::invalid_argument("invalid date");
  return static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
                             kUnixEpochDays);
}

DateTime EncodeTime(int hour, int minute, int second, int millisecond) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
      millisecond < 0 || millisecond > 999)
    throw std::invalid_argument("invalid time");
  const int64_t ms = ((static_cast<int64_t>(hour) * 60 + minute) * 60 + second) * 1000 + millisecond;
  return static_cast<double>(ms) / kMillisecondsPerDay;
}

// Expects less than one day, as the hours are not wrapped: 3723004 gives 01:02:03.004.
CivilDateTime DecodeTimeOfDay(int64_t millis) {
  CivilDateTime c;
  c.millisecond = static_cast<int>(millis % 1000);
  millis /= 1000;
  c.second = static_cast<int>(millis % 60);
  millis /= 60;
  c.minute = static_cast<int>(millis % 60);
  c.hour = static_cast<int>(millis / 60);
  return c;
}

CivilDateTime DecodeDateTime(DateTime value) {
  const DaysAndMillis dm = SplitDateTime(value);
  CivilDateTime c = DecodeTimeOfDay(dm.millis);
  CivilFromDays(dm.days - kUnixEpochDays, c.year, c.month, c.day);
  // 1970-01-01 was a Thursday.
  const int64_t fromEpoch = dm.days - kUnixEpochDays;
  // Adding 7 keeps the remainder positive before 1970, with Sunday as 0: day -1 gives (-1 + 7 + 4)
  // % 7 = 3, a Wednesday.
  c.dayOfWeek = static_cast<int>(((fromEpoch % 7) + 7 + 4) % 7);
  return c;
}

DateTime DateOf(DateTime value) { return static_cast<double>(SplitDateTime(value).days); }

DateTime TimeOf(DateTime value) {
  return static_cast<double>(SplitDateTime(value).millis) / kMillisecondsPerDay;
}

int DayOfMonth(DateTime value) { return DecodeDateTime(value).day; }

DateTime DateTimeFromSystemTime(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(when.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  int64_t rest = ms % 1000;
  // Division truncates toward zero, so times before 1970 borrow a second: -1 ms becomes second -1
  // with 999 ms.
  if (rest < 0) {
    rest += 1000;
    --secs;
  }
  std::tm local{};
  if (!localtime_r(&secs, &local)) throw std::runtime_error("time outside the local calendar");
  const double day = static_cast<double>(
      DaysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                    static_cast<unsigned>(local.tm_mday)) +
      kUnixEpochDays);
  // A leap second reported as 60 counts as 59, so the time stays within its day.
  const int64_t millis =
      ((static_cast<int64_t>(local.tm_hour) * 60 + local.tm_min) * 60 + std::min(local.tm_sec, 59)) * 1000 + rest;
  return day + static_cast<double>(millis) / kMillisecondsPerDay;
}

std::chrono::system_clock::time_point SystemTimeFromDateTime(DateTime value) {
  const CivilDateTime c = DecodeDateTime(value);
  std::tm local{};
  local.tm_year = c.year - 1900;
  local.tm_mon = c.month - 1;
  local.tm_mday = c.day;
  local.tm_hour = c.hour;
  local.tm_min = c.minute;
  local.tm_sec = c.second;
  local.tm_isdst = -1;  // let the zone rules decide
  const std::time_t secs = std::mktime(&local);
  // mktime works in whole seconds, so the milliseconds are added afterwards.
  return std::chrono::system_clock::from_time_t(secs) + std::chrono::milliseconds(c.millisecond);
}

DateTime Now() { return DateTimeFromSystemTime(std::chrono::system_clock::now()); }

}  // namespace platform
