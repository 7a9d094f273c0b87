/*
 * Checks date values that count days as a double, with the time of day as the fraction. The tests
 * go from calendar to value and back, then through invalid input, and last between local values
 * and UTC system time, for which ZoneGuard pins the zone.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <string>

#include "platform/datetime.h"

using namespace platform;

TEST(DateTimeValue, CalendarDatesMapToDaysSince1899) {
  struct Case {
    int y, m, d;
    double days;
    int weekday;
  };
  // Day 0 is 1899-12-30, a Saturday, and weekdays count from Sunday as 0. The day before it is -1
  // and still has to give a proper weekday, 5 for Friday.
  const Case cases[] = {
      {1899, 12, 30, 0, 6},     {1900, 1, 1, 2, 1},     {1970, 1, 1, 25569, 4},
      {2000, 2, 29, 36585, 2},  {2026, 12, 16, 46372, 3}, {1899, 12, 29, -1, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.y) + "-" + std::to_string(c.m) + "-" + std::to_string(c.d));
    EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.days);
    const CivilDateTime back = DecodeDateTime(c.days);
    EXPECT_EQ(back.year, c.y);
    EXPECT_EQ(back.month, c.m);
    EXPECT_EQ(back.day, c.d);
    EXPECT_EQ(back.dayOfWeek, c.weekday);
  }
}

TEST(DateTimeValue, TimeOfDayReadsBackExactlyDespiteBinaryFractions) {
  // 10:00 is 0.41666...; truncation would give 09:59:59.999.
  const double v = EncodeDate(2026, 3, 1) + 10.0 / 24.0;
  const CivilDateTime c = DecodeDateTime(v);
  EXPECT_EQ(c.hour, 10);
  EXPECT_EQ(c.minute, 0);
  EXPECT_EQ(c.second, 0);
  EXPECT_EQ(c.millisecond, 0);
  // Just before midnight rounds up into the next day, not to 24:00.
  const CivilDateTime late = DecodeDateTime(EncodeDate(2026, 3, 1) + 0.9999999999);
  EXPECT_EQ(late.day, 2);
  EXPECT_EQ(late.hour, 0);
  EXPECT_EQ(DateOf(v), EncodeDate(2026, 3, 1));
  // At this size a double resolves only about 7e-12 of a day. Just subtracting the day would leave
  // an error far above the few last digits this comparison tolerates, so TimeOf has to even it
  // out.
  EXPECT_DOUBLE_EQ(TimeOf(v), EncodeTime(10, 0));
}

TEST(DateTimeValue, RejectsDatesAndTimesThatDoNotExist) {
  // 2026 is no leap year.
  EXPECT_THROW(EncodeDate(2026, 2, 29), std::invalid_argument);
  EXPECT_THROW(EncodeDate(2026, 13, 1), std::invalid_argument);
  EXPECT_THROW(EncodeTime(24, 0), std::invalid_argument);
  EXPECT_THROW(EncodeTime(10, 60), std::invalid_argument);
  EXPECT_THROW(DecodeDateTime(std::nan("")), std::invalid_argument);
}

// TZ belongs to the whole process, so the old value is put back at the end of the scope. had_
// keeps an unset variable apart from an empty one, and tzset makes the C library take up each
// change.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old, had_ = true;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneGuard() {
    if (had_) setenv("TZ", saved_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::string saved_;
  bool had_ = false;
};

TEST(DateTimeValue, LocalTimeFollowsTheZoneIncludingSummerTime) {
  ZoneGuard zone("Europe/Berlin");
  using namespace std::chrono;
  // 2026-07-01 10:00 UTC is 12:00 in Berlin (summer), 2026-01-15 10:00 UTC is 11:00 (winter).
  const sys_seconds summer = sys_days{year{2026} / July / 1} + hours{10};
  const sys_seconds winter = sys_days{year{2026} / January / 15} + hours{10};
  EXPECT_DOUBLE_EQ(DateTimeFromSystemTime(summer), EncodeDate(2026, 7, 1) + EncodeTime(12, 0));
  EXPECT_DOUBLE_EQ(DateTimeFromSystemTime(winter), EncodeDate(2026, 1, 15) + EncodeTime(11, 0));
  EXPECT_EQ(SystemTimeFromDateTime(EncodeDate(2026, 7, 1) + EncodeTime(12, 0)), summer);
  // The 250 milliseconds have no exact day fraction, yet the comparison is exact, so the
  // conversion has to round to whole milliseconds.
  EXPECT_EQ(SystemTimeFromDateTime(EncodeDate(2026, 1, 15) + EncodeTime(11, 0, 0, 250)),
            winter + milliseconds{250});
}
