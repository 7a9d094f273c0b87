#pragma once
// Regional formats: how dates, times and decimal numbers are written and read, after the
// process locale (LC_ALL, then LC_TIME, then LANG) through ICU's locale data.
//
// Formats use the token language the pages are written in:
//   d dd        day of month without / with leading zero
//   ddd dddd    short / long day name;  ddddd dddddd  short / long date format
//   m mm        month (minutes when it follows an hour);  mmm mmmm  short / long month name
//   yy yyyy     two / four digit year
//   h hh        hour (12-hour when the format has an am/pm marker);  n nn  minutes;  s ss  seconds
//   zzz         milliseconds
//   t tt        short / long time format
//   c           short date, then the long time when the time of day is not midnight
//   ampm        the locale's AM/PM text;  am/pm  a/p  literal markers
//   "x" 'x'     literal text; every other character stands for itself

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/datetime.h"

namespace platform {

struct RegionalSettings {
  std::string localeName;       // ICU name, e.g. "de_DE"
  std::string shortDateFormat;  // e.g. "m/d/yyyy", "dd.mm.yyyy"
  std::string longDateFormat;   // e.g. "dddd, mmmm d, yyyy"
  std::string shortTimeFormat;  // e.g. "h:nn ampm", "hh:nn"
  std::string longTimeFormat;
  std::string amText = "AM";
  std::string pmText = "PM";
  std::array<std::string, 7> shortDayNames;  // [0] = Sunday
  std::array<std::string, 7> longDayNames;
  std::array<std::string, 12> shortMonthNames;  // [0] = January
  std::array<std::string, 12> longMonthNames;
  std::string decimalSeparator = ".";

  // Reads everything from ICU's data for the locale; an unknown locale gets ICU's fallback.
  static RegionalSettings ForLocale(const std::string& icuLocaleName);
};

// "de_DE.UTF-8@euro" -> "de_DE"; "C", "POSIX" and unset -> "en_US".
std::string LocaleNameFromEnvironment();

// The settings every page uses. Read from the environment on first use; replaceable for tests.
const RegionalSettings& ProcessRegionalSettings();
void SetProcessRegionalSettings(RegionalSettings settings);

std::string FormatDateTime(std::string_view format, DateTime value,
                           const RegionalSettings& rs = ProcessRegionalSettings());
// The same text appended to `out`.
void AppendDateTime(std::string& out, std::string_view format, DateTime value,
                    const RegionalSettings& rs = ProcessRegionalSettings());
inline std::string FormatShortTime(DateTime v, const RegionalSettings& rs = ProcessRegionalSettings()) {
  return FormatDateTime("t", v, rs);
}
inline std::string FormatShortDate(DateTime v, const RegionalSettings& rs = ProcessRegionalSettings()) {
  return FormatDateTime("ddddd", v, rs);
}
inline std::string FormatLongDate(DateTime v, const RegionalSettings& rs = ProcessRegionalSettings()) {
  return FormatDateTime("dddddd", v, rs);
}

// Shortest general form with up to 15 significant digits and the locale's decimal separator
// ("46007,5625" in de_DE); very large or small magnitudes use an exponent ("1E-5").
std::string FloatToText(double value, const RegionalSettings& rs = ProcessRegionalSettings());
// The same text appended to `out`.
void AppendFloatText(std::string& out, double value, const RegionalSettings& rs = ProcessRegionalSettings());
// The reverse: the locale's decimal separator only, optional sign and exponent, blanks around
// allowed; anything else (including NaN and infinities) gives nullopt.
std::optional<double> TextToFloat(std::string_view text,
                                  const RegionalSettings& rs = ProcessRegionalSettings());

// A date in the order of the locale's short date format, fields separated by the format's
// separator (also ".", "/" or "-"); without a year the year of `today`; two-digit years fall
// within 50 years of `today`. nullopt for anything that is not a valid date.
std::optional<DateTime> TextToDate(std::string_view text,
                                   const RegionalSettings& rs = ProcessRegionalSettings(),
                                   std::optional<DateTime> today = std::nullopt);
// A time of day: hours[:minutes[:seconds[.milliseconds]]] with an optional AM/PM marker.
std::optional<DateTime> TextToTime(std::string_view text,
                                   const RegionalSettings& rs = ProcessRegionalSettings());

}  // namespace platform
