#pragma once
// What the timer editor and the saver share: the viewer's defaults for new timers, the two
// action lists of the form, the days text, finding a timer by its ID, and the form's day and
// times read back into date-time values.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "portico/pages/query.h"

namespace viewer {
class ITelarion;
class ITimerEntry;
class ITimerStore;
}  // namespace viewer

namespace portico {
class PageTemplate;
}

namespace pages {

// The viewer's defaults for new timers (setup section "General", "0" when unset).
struct TimerDefaults {
  int32_t recordAction = 0;
  int32_t afterAction = 0;
  bool disableAV = false;

  static TimerDefaults Read(viewer::ITelarion& viewer);
};

// The blocks "recloop" and "exitloop" with the given numbers selected.
void FillActionLists(portico::PageTemplate& page, int32_t recordAction, int32_t afterAction);

// "-------" with character d set to "T" for every query parameter "D<d>" present.
std::string DaysFromQuery(const portico::Query& query);

// The first timer whose ID is `id`, asking the viewer for each timer's ID in turn; its
// index through `index` when given. nullptr when there is none.
std::unique_ptr<viewer::ITimerEntry> FindTimer(viewer::ITimerStore& store, int64_t id, int32_t* index = nullptr);

// The form's day (short date format) and the start and end times of day. A field that does
// not convert leaves `error` saying which, so that the request ends before anything is saved.
struct TimerFormTimes {
  double date = 0;
  double startTime = 0;
  double endTime = 0;
};
std::optional<TimerFormTimes> ReadFormTimes(const portico::Query& query, std::string& error);

}  // namespace pages
