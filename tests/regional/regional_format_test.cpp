/*
 * Checks how dates and numbers are written by locale. Settings are read from ICU for a locale
 * name, and FormatDateTime and FloatToText take them as an argument, so most tests run the same
 * value through English and German. One test changes a copy of the settings to catch stale
 * prepared formats, one compares number output with printf, and the last covers the choice of
 * locale from the environment.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/regional.h"

using namespace platform;

namespace {

// Built at the first call and kept until the program ends, so the test tables can hold its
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

TEST(RegionalSettings, ReadFromIcuLocaleData) {
  EXPECT_EQ(English().shortDateFormat, "m/d/yyyy");
  // Minutes are written n, since m stands for the month, and ampm is the place of the locale's own
  // AM or PM text.
  EXPECT_EQ(English().shortTimeFormat, "h:nn ampm");
  EXPECT_EQ(English().decimalSeparator, ".");
  EXPECT_EQ(English().shortDayNames[0], "Sun");
  EXPECT_EQ(German().shortDateFormat, "dd.mm.yyyy");
  EXPECT_EQ(German().shortTimeFormat, "hh:nn");
  EXPECT_EQ(German().decimalSeparator, ",");
  // ICU abbreviates with a dot ("Mo."); the pages add their own punctuation.
  EXPECT_EQ(German().shortDayNames[1], "Mo");
  EXPECT_EQ(German().longDayNames[3], "Mittwoch");
}

TEST(RegionalFormat, TokensAndCompositeFormats) {
  const double evening = EncodeDate(2026, 12, 16) + EncodeTime(20, 5, 9);
  // A whole day number is midnight, and this date is a Sunday.
  const double midnight = EncodeDate(2027, 1, 3);
  const double noon = EncodeDate(2027, 1, 3) + EncodeTime(12, 0);
  struct Case {
    const RegionalSettings* rs;
    const char* format;
    double value;
    const char* expected;
  };
  // On the 12-hour clock both midnight and noon are written as 12. Separators typed in a format
  // stay as they are, so "ddd dd.mm" has dots in English too; only names and the composite formats
  // t, c and dddddd follow the locale. In "hh:mm" the result is 05, the minutes, not 12, the
  // month. The spelling am/pm gives small letters where ampm would give "PM".
  const Case cases[] = {
      {&English(), "t", evening, "8:05 PM"},
      {&English(), "t", midnight, "12:00 AM"},
      {&English(), "t", noon, "12:00 PM"},
      {&German(), "t", evening, "20:05"},
      {&German(), "t", midnight, "00:00"},
      {&English(), "t - ", evening, "8:05 PM - "},
      {&English(), "dddddd", evening, "Wednesday, December 16, 2026"},
      {&German(), "dddddd", evening, "Mittwoch, 16. Dezember 2026"},
      {&English(), "ddd dd.mm", midnight, "Sun 03.01"},
      {&German(), "ddd dd.mm", midnight, "So 03.01"},
      {&German(), "dd.mm. - hh:nn", evening, "16.12. - 20:05"},
      // c: the date alone at midnight, with the long time otherwise.
      {&English(), "ddd. c", midnight, "Sun. 1/3/2027"},
      {&German(), "ddd. c", midnight, "So. 03.01.2027"},
      {&German(), "c", evening, "16.12.2026 20:05:09"},
      // m after an hour means minutes; literals in quotes keep their letters.
      {&German(), "hh:mm", evening, "20:05"},
      {&German(), "\"day\" d mmmm yy", evening, "day 16 Dezember 26"},
      {&English(), "h:nn am/pm", noon, "12:00 pm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rs->localeName + " " + c.format);
    EXPECT_EQ(FormatDateTime(c.format, c.value, *c.rs), c.expected);
  }
}

TEST(RegionalFormat, RealAsTextUsesFifteenDigitsAndTheLocaleSeparator) {
  struct Case {
    double value;
    const char* english;
    const char* german;
  };
  // One third shows the limit of 15 digits. Very small and very large values switch to an
  // exponent, written without plus sign or leading zeros.
  const Case cases[] = {
      {46372.84375, "46372.84375", "46372,84375"},
      {46372.0, "46372", "46372"},
      {1.0 / 3.0, "0.333333333333333", "0,333333333333333"},
      {-2.5, "-2.5", "-2,5"},
      {0.00001, "1E-5", "1E-5"},
      {1e20, "1E20", "1E20"},
      {0.0, "0", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.english);
    EXPECT_EQ(FloatToText(c.value, English()), c.english);
    EXPECT_EQ(FloatToText(c.value, German()), c.german);
  }
}

// Formats are prepared once per thread; a settings' format changed in place (or settings at
// the address of freed ones) must still be followed.
TEST(RegionalFormat, ChangedSettingsFormatsAreFollowed) {
  const double evening = EncodeDate(2026, 12, 16) + EncodeTime(20, 5, 9);
  RegionalSettings rs = English();
  EXPECT_EQ(FormatDateTime("t|c", evening, rs), "8:05 PM|12/16/2026 8:05:09 PM");
  // The object stays at the same address, so formats remembered by address alone would still give
  // the old text.
  rs.shortTimeFormat = "hh.nn";
  rs.longTimeFormat = "hh:nn:ss";
  rs.shortDateFormat = "yyyy-mm-dd";
  EXPECT_EQ(FormatDateTime("t|c", evening, rs), "20.05|2026-12-16 20:05:09");
  // The AM and PM texts can change as well, not just the formats.
  rs.pmText = "pm";
  rs.shortTimeFormat = "h:nn ampm";
  EXPECT_EQ(FormatDateTime("t", evening, rs), "8:05 pm");
  std::string out = "at ";
  // The text is added behind what out already holds.
  AppendDateTime(out, "t", evening, rs);
  EXPECT_EQ(out, "at 8:05 pm");
}

// The digits are printf's "%.15g" for every finite value, whichever way they are found.
TEST(RegionalFormat, RealAsTextHasTheDigitsOfPrintf) {
  const auto printfText = [](double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", v);
    std::string s = buf;
    // FloatToText writes the exponent as "E" with its sign only when negative and no padding.
    if (size_t e = s.find('e'); e != std::string::npos) {
      // For "1e-05" this is "-05": the sign is noted and cut off, the zero removed, and the result
      // is "1E-5". printf puts a sign in front of each exponent, so "1e+20" becomes "1E20" the
      // same way.
      std::string exponent = s.substr(e + 1);
      const bool negative = exponent[0] == '-';
      exponent = exponent.substr(1);
      while (exponent.size() > 1 && exponent[0] == '0') exponent.erase(0, 1);
      s = s.substr(0, e) + "E" + (negative ? "-" : "") + exponent;
    }
    return s;
  };
  // These sit where rounding to 15 digits changes the form: 999999999999999.5 rounds up to 1E15,
  // while 999999999999999.4 stays a plain number. The tiny ones reach down to the smallest double
  // there is.
  std::vector<double> values = {
      999999999999999.5, 999999999999999.4, 9999999999999995.0, 0.0001, 0.00009999999999999999,
      0.000099999999999999995, 1e15, 1e15 - 1, 123456789012345.6, 0.1 + 0.2, 1e-300, -1e300,
      2.2250738585072014e-308, 4.9e-324, 1.5e-310, 0.5, 1234567890123456789.0,
  };
  // Guide times: the middle of entries that start and end on whole minutes.
  for (int day = 46000; day < 46400; day += 37)
    for (int a = 0; a < 1440; a += 7)
      for (int length = 1; length < 300; length += 41)
        values.push_back(day + a / 1440.0 + (length / 1440.0) / 2);
  // A fixed start gives the same values in every run, so a failure can be repeated. It must not be
  // zero, because shifts and xors would never leave zero.
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (int k = 0; k < 200000; ++k) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    double v;
    // Taking the random bits as a double reaches all magnitudes and both signs. Infinities and NaN
    // turn up too and are skipped, since the promise covers finite values only.
    std::memcpy(&v, &state, sizeof v);
    if (std::isfinite(v)) values.push_back(v);
    // Everyday numbers from 0 to 99999.999 with up to three decimals, which random bits would
    // hardly ever hit.
    values.push_back(static_cast<double>(state % 100000000) / 1000.0);
  }
  int mismatches = 0;
  for (double v : values) {
    const std::string expected = printfText(v);
    const std::string got = FloatToText(v, English());
    // Only the first ten differences are printed, but all are counted.
    if (got != expected && ++mismatches <= 10) ADD_FAILURE() << expected << " written as " << got;
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(RegionalSettings, LocaleComesFromLcAllThenLcTimeThenLang) {
  struct Case {
    const char* lcAll;
    const char* lcTime;
    const char* lang;
    const char* expected;
  };
  // A null entry means unset. The third row shows that an empty LC_ALL counts as unset too, and
  // that encoding and modifier are cut off, which turns "de_AT.UTF-8@euro" into "de_AT". The plain
  // C locale falls back to en_US.
  const Case cases[] = {
      {"de_DE.UTF-8", "en_GB.UTF-8", "fr_FR.UTF-8", "de_DE"},
      {nullptr, "en_GB.UTF-8", "fr_FR.UTF-8", "en_GB"},
      {"", nullptr, "de_AT.UTF-8@euro", "de_AT"},
      {nullptr, nullptr, "C.UTF-8", "en_US"},
      {nullptr, nullptr, nullptr, "en_US"},
  };
  const char* names[] = {"LC_ALL", "LC_TIME", "LANG"};
  std::string saved[3];
  bool had[3];
  for (int i = 0; i < 3; ++i) {
    const char* v = std::getenv(names[i]);
    had[i] = v != nullptr;
    // The value is copied because setenv may invalidate the pointer from getenv.
    if (v) saved[i] = v;
  }
  for (const auto& c : cases) {
    const char* values[] = {c.lcAll, c.lcTime, c.lang};
    // Each case sets or clears all three variables, so nothing is left over from the case before.
    for (int i = 0; i < 3; ++i) {
      if (values[i]) setenv(names[i], values[i], 1);
      else unsetenv(names[i]);
    }
    EXPECT_EQ(LocaleNameFromEnvironment(), c.expected);
  }
  // The variables belong to the process, so later tests need them back as they were, including
  // those that were not set.
  for (int i = 0; i < 3; ++i) {
    if (had[i]) setenv(names[i], saved[i].c_str(), 1);
    else unsetenv(names[i]);
  }
}
