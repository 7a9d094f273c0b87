#pragma once
// The viewer's recording timers, kept in the state folder (timers.tsv). Every change is
// written at once through the atomic file writer, so a crash never leaves half a file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "viewer-contract/viewer_interfaces.h"

namespace sim {

struct SimTimer {
  int64_t id = 0;
  std::string channel;  // channel ID text as given
  double date = 0;      // the day (whole days)
  double startTime = 0; // time of day
  double endTime = 0;   // time of day; before startTime means the next day
  std::string description;
  bool disableAV = false;
  bool enabled = true;
  int recordAction = 0;
  int afterAction = 0;
  std::string days = "-------";  // Sunday first; "T" set, "-" not set

  // True while the timer records at `now`: enabled, and `now` lies inside the run on its
  // date or, for a weekly timer, on any set weekday.
  bool RunsAt(double now) const;
};

class TimerStore {
 public:
  // Reads <state>/timers.tsv, or, when the state holds none yet, the fixture's
  // timers.tsv (if any) and saves it into the state. Throws FixtureError.
  void Load(const std::filesystem::path& stateFile, const std::filesystem::path& seedFile, double now);

  int Count() const { return static_cast<int>(timers_.size()); }
  const SimTimer* At(int index) const;
  SimTimer* ById(int64_t id);
  int64_t Add(SimTimer timer);  // answers the new ID
  bool Delete(int index);
  // Applies `change` to the timer with `id` and saves; false when there is none.
  bool Modify(int64_t id, const std::function<void(SimTimer&)>& change);

  // Rows of the timer array; `nameOf` gives a channel ID text's channel name.
  viewer::ViewerArray TimerArray(double now, const std::function<std::string(const std::string&)>& nameOf) const;

  const std::string& Directory() const { return directory_; }
  void SetDirectory(std::string dir) { directory_ = std::move(dir); }

 private:
  void Save() const;
  std::filesystem::path file_;
  std::vector<SimTimer> timers_;
  int64_t nextId_ = 1;
  std::string directory_;
};

}  // namespace sim
