#pragma once
// The windows of time the all-channel guide pages show, from the query's time texts.

#include <cstdint>
#include <string_view>

namespace pages {

struct TimeWindow {
  double from = 0;
  double to = 0;
};

// A time of day by the regional time format; the time of day of `now` when it does not read.
double ReadTimeOfDay(std::string_view text, double now);

// The window of the time-window page by its mode: 0 from `timeText` (of today) for `showhours`
// hours, or to the end of today when showhours <= 0; 1 the instant `now`; 2 the instant
// `timeText` of today; any other mode as 0 (its text rarely reads as a time, so from now).
TimeWindow WindowFor(int32_t mode, std::string_view timeText, double now, int32_t showhours);

}  // namespace pages
