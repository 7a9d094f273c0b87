/*
 * Checks that text written in a locale's own format is turned into numbers, dates and times, and
 * that text in the wrong format gives nullopt. Two settings objects, one US English and one
 * German, are passed to the parsers beside the text. Each expected date or time comes from
 * EncodeDate or EncodeTime and is compared exactly, while numbers written by FloatToText are read
 * back within a small tolerance.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/regional.h"

using namespace platform;

namespace {

// Built on the first call and kept until the program ends, so the case tables below can store its
// address.
const RegionalSettings& English() {
  static const RegionalSettings rs = RegionalSettings::ForLocale("en_US");
  return rs;
}
const RegionalSettings& German() {
  static const RegionalSettings rs = RegionalSettings::ForLocale("de_DE");
  return rs;
}

}  // namespace

TEST(RegionalParse, TextToFloatTakesOnlyTheLocaleSeparator) {
  EXPECT_EQ(TextToFloat("46372.5", English()), 46372.5);
  EXPECT_EQ(TextToFloat("46372,5", German()), 46372.5);
  EXPECT_EQ(TextToFloat(" -1E-5 ", German()), -1e-5);
  EXPECT_EQ(TextToFloat("+7", English()), 7.0);
  // strtod would accept "nan" and "inf" and stop quietly after the "1" of "1 2"; here the whole
  // text has to be one number.
  for (const char* bad : {"", "46372,5", "1.2.3", "abc", "1e", "nan", "inf", "--1", "+-1", "1 2"})
    EXPECT_EQ(TextToFloat(bad, English()), std::nullopt) << bad;
  EXPECT_EQ(TextToFloat("46372.5", German()), std::nullopt);
  // What FloatToText writes reads back to the same value.
  for (double v : {46372.84375, 1.0 / 3.0, 46400.0208333333}) {
    EXPECT_NEAR(*TextToFloat(FloatToText(v, German()), German()), v, 1e-10);
  }
}

TEST(RegionalParse, TextToDateFollowsTheShortDateOrder) {
  // The half day must not show in the results: "1/3" takes the year 2026 from here and still gives
  // a whole date.
  const double today = EncodeDate(2026, 12, 16) + 0.5;
  struct Case {
    const RegionalSettings* rs;
    const char* text;
    std::optional<double> expected;
  };
  // Two-digit years land on both sides of the century: 27 becomes 2027, 80 becomes 1980. A day and
  // month suffice, a lone day does not.
  const Case cases[] = {
      {&English(), "12/24/2026", EncodeDate(2026, 12, 24)},
      {&English(), "1/3/27", EncodeDate(2027, 1, 3)},
      {&English(), "1/3", EncodeDate(2026, 1, 3)},
      {&English(), "2/29/2028", EncodeDate(2028, 2, 29)},
      {&German(), "24.12.2026", EncodeDate(2026, 12, 24)},
      {&German(), "3.1.27", EncodeDate(2027, 1, 3)},
      {&German(), "24.12.", EncodeDate(2026, 12, 24)},
      {&German(), "1.1.80", EncodeDate(1980, 1, 1)},
      {&German(), "31.02.2026", std::nullopt},
      {&German(), "13.13.2026", std::nullopt},
      {&German(), "24", std::nullopt},
      {&German(), "1.2.3.4", std::nullopt},
      {&German(), "24.12.20260", std::nullopt},
      {&German(), "heute", std::nullopt},
      {&German(), "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rs->localeName + " " + c.text);
    EXPECT_EQ(TextToDate(c.text, *c.rs, today), c.expected);
  }
}

TEST(RegionalParse, TextToTimeReadsHoursMinutesSecondsAndMarkers) {
  struct Case {
    const RegionalSettings* rs;
    const char* text;
    std::optional<double> expected;
  };
  // With a marker, 12 am is hour 0, 12 PM stays 12 and 8 PM becomes 20; hour 13 with a marker is
  // refused. The ".5" after the seconds means 500 milliseconds.
  const Case cases[] = {
      {&German(), "20:15", EncodeTime(20, 15)},
      {&German(), "7", EncodeTime(7, 0)},
      {&German(), "07:05:30", EncodeTime(7, 5, 30)},
      {&German(), "07:05:30.5", EncodeTime(7, 5, 30, 500)},
      {&English(), "8:15 PM", EncodeTime(20, 15)},
      {&English(), "12:00 am", EncodeTime(0, 0)},
      {&English(), "12:30 PM", EncodeTime(12, 30)},
      {&German(), "24:00", std::nullopt},
      {&German(), "10:60", std::nullopt},
      {&English(), "13:00 PM", std::nullopt},
      {&German(), "10.30", std::nullopt},
      {&German(), "10:", std::nullopt},
      {&German(), "jetzt", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rs->localeName + " " + c.text);
    EXPECT_EQ(TextToTime(c.text, *c.rs), c.expected);
  }
}
