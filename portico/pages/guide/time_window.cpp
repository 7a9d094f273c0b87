/*
 * Works out a page's time window in days, as today's date plus a time of day.
 */
#include "portico/pages/guide/time_window.h"

#include "platform/datetime.h"
#include "platform/regional.h"

namespace pages {

double ReadTimeOfDay(std::string_view text, double now) {
  if (auto t = platform::TextToTime(text)) return *t;
  return platform::TimeOf(now);
}

TimeWindow WindowFor(int32_t mode, std::string_view timeText, double now, int32_t showhours) {
  const double today = platform::DateOf(now);
  if (mode == 1) return {now, now};
  if (mode == 2) {
    const double at = today + ReadTimeOfDay(timeText, now);
    return {at, at};
  }
  TimeWindow w;
  w.from = today + ReadTimeOfDay(timeText, now);
  // A day counts as 1, so 6 hours add 0.25; without hours the window ends one second before
  // midnight.
  w.to = showhours > 0 ? w.from + showhours / 24.0 : today + 1 - 1 / platform::kSecondsPerDay;
  return w;
}

}  // namespace pages
