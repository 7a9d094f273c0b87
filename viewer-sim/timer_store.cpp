/*
 * Keeps the recording timers in memory and mirrors them to a TSV file. Load fills the list from
 * the state file or else the seed, and sets the path that saves write to, so it has to come before
 * Add, Delete and Modify. Those three change the list, save it, and restore the old state if
 * saving throws. Dates are day numbers and times are fractions of a day; RunsAt adds them to
 * decide whether a timer is recording.
 */
#include "viewer-sim/timer_store.h"

#include <cmath>

#include "viewer-sim/fixture_error.h"
#include "viewer-sim/tsv_table.h"

namespace sim {

namespace {

// Save lists its cells in this same order, so a new column has to be added in both places. Load
// finds columns by name.
const std::vector<std::string> kColumns = {"id",       "channel",     "date",     "start",         "end",
                                           "description", "disable_av", "enabled", "record_action", "after_action",
                                           "days"};

// Sunday = 0, as the days text counts; day 0 of the date-time scale was a Saturday.
int WeekdaySundayFirst(double day) {
  int64_t d = static_cast<int64_t>(std::floor(day));
  // Day 0 gives 6 (Saturday) and day 1 gives 0 (Sunday). Adding 7 after the first remainder keeps
  // days before 0 in range: day -8 gives 5, a Friday.
  return static_cast<int>(((d + 6) % 7 + 7) % 7);
}

}  // namespace

bool SimTimer::RunsAt(double now) const {
  if (!enabled) return false;
  double length = endTime - startTime;
  // 23:00 to 01:00 is -22/24, which becomes 2/24. Equal start and end give a run of a whole day.
  if (length <= 0) length += 1.0;  // ends after midnight
  auto inside = [&](double day) {
    double from = day + startTime;
    return now >= from && now < from + length;
  };
  // The run on the timer's own date counts whatever weekdays are set.
  if (inside(std::floor(date))) return true;
  if (days.find('T') == std::string::npos) return false;
  // A weekly timer runs from its date on, on each set weekday; a run may have started
  // the day before.
  for (double day : {std::floor(now), std::floor(now) - 1}) {
    if (day < std::floor(date)) continue;
    size_t wd = static_cast<size_t>(WeekdaySundayFirst(day));
    // The text is kept as loaded, at any length; weekdays past its end count as not set.
    if (wd < days.size() && days[wd] == 'T' && inside(day)) return true;
  }
  return false;
}

void TimerStore::Load(const std::filesystem::path& stateFile, const std::filesystem::path& seedFile, double now) {
  file_ = stateFile;
  timers_.clear();
  // An existing state file wins even when it lists no timers, so deleted seed timers do not come
  // back.
  const bool fromState = TsvTable::Exists(stateFile);
  if (!fromState && !TsvTable::Exists(seedFile)) {
    Save();
    return;
  }
  TsvTable t = TsvTable::Read(fromState ? stateFile : seedFile,
                              {"channel", "date", "start", "end", "description"});
  for (const auto& r : t.Records()) {
    SimTimer x;
    // A row without an ID takes the next free one; an ID of 7 in the file moves the counter on to
    // 8.
    x.id = t.Int(r, "id", 1, INT32_MAX, nextId_);
    x.channel = t.Text(r, "channel");
    x.date = std::floor(t.DateTime(r, "date", now));
    x.startTime = t.Real(r, "start");
    x.endTime = t.Real(r, "end");
    if (x.startTime < 0 || x.startTime >= 1 || x.endTime < 0 || x.endTime >= 1)
      t.Fail(r, "start and end are times of day (0 <= t < 1)");
    x.description = t.Text(r, "description");
    x.disableAV = t.Bool(r, "disable_av", false);
    x.enabled = t.Bool(r, "enabled", true);
    x.recordAction = static_cast<int>(t.Int(r, "record_action", 0, 3, 0));
    x.afterAction = static_cast<int>(t.Int(r, "after_action", 0, 6, 0));
    x.days = t.Text(r, "days", "-------");
    for (const auto& other : timers_)
      if (other.id == x.id) t.Fail(r, "timer ID " + std::to_string(x.id) + " used twice");
    nextId_ = std::max(nextId_, x.id + 1);
    timers_.push_back(std::move(x));
  }
  // The saved copy holds resolved dates, so a seed's "today" stays the day of this first load.
  if (!fromState) Save();
}

void TimerStore::Save() const {
  std::vector<std::vector<std::string>> rows;
  for (const auto& x : timers_)
    rows.push_back({std::to_string(x.id), x.channel, RealText(x.date), RealText(x.startTime), RealText(x.endTime),
                    x.description, x.disableAV ? "1" : "0", x.enabled ? "1" : "0", std::to_string(x.recordAction),
                    std::to_string(x.afterAction), x.days});
  WriteTsv(file_, kColumns, rows);
}

// The pointer leads into the list itself, so do not keep it across Load, Add or Delete.
const SimTimer* TimerStore::At(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return &timers_[static_cast<size_t>(index)];
}

SimTimer* TimerStore::ById(int64_t id) {
  for (auto& x : timers_)
    if (x.id == id) return &x;
  return nullptr;
}

int64_t TimerStore::Add(SimTimer timer) {
  // The counter is not turned back when saving fails; that ID is simply left out.
  timer.id = nextId_++;
  timers_.push_back(std::move(timer));
  try {
    Save();
  } catch (...) {
    timers_.pop_back();  // the file still holds the old list; keep memory in step with it
    throw;
  }
  return timers_.back().id;
}

bool TimerStore::Delete(int index) {
  if (index < 0 || index >= Count()) return false;
  SimTimer removed = timers_[static_cast<size_t>(index)];
  timers_.erase(timers_.begin() + index);
  try {
    Save();
  } catch (...) {
    timers_.insert(timers_.begin() + index, std::move(removed));
    throw;
  }
  return true;
}

bool TimerStore::Modify(int64_t id, const std::function<void(SimTimer&)>& change) {
  SimTimer* x = ById(id);
  if (!x) return false;
  // The callback may alter any field, so the whole timer is copied for the way back.
  SimTimer before = *x;
  change(*x);
  try {
    Save();
  } catch (...) {
    *x = std::move(before);
    throw;
  }
  return true;
}

viewer::ViewerArray TimerStore::TimerArray(double now,
                                           const std::function<std::string(const std::string&)>& nameOf) const {
  viewer::ViewerArray rows;
  for (const auto& x : timers_) {
    rows.push_back({x.description, x.channel, nameOf(x.channel), x.days, x.id, x.date, x.startTime, x.endTime,
                    x.enabled, x.disableAV, int64_t{x.recordAction}, x.RunsAt(now), int64_t{x.afterAction}});
  }
  return rows;
}

}  // namespace sim
