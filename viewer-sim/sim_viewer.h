#pragma once
// The reference viewer's state: everything its automation server answers from, loaded
// from a fixture folder and kept in a state folder. One thread only (the server loop).

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/ini_file.h"
#include "viewer-contract/viewer_interfaces.h"
#include "viewer-sim/channel_observer.h"
#include "viewer-sim/channel_table.h"
#include "viewer-sim/guide_data.h"
#include "viewer-sim/recording_store.h"
#include "viewer-sim/teletext_pages.h"
#include "viewer-sim/timer_store.h"

namespace sim {

// An operation the viewer cannot carry out (bad index, unknown ID, ...).
struct ViewerFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline constexpr int kCommandRefreshRecordings = 8260;
inline constexpr int kCommandCleanupRecordings = 8261;

class SimViewer {
 public:
  // An event for every connected client: its name ("OnChannelChange", ...) and arguments.
  using EventSink = std::function<void(const std::string& name, const viewer::ViewerRow& args)>;

  // Reads the fixture folder and the state folder. Throws FixtureError naming the file
  // and line of the first fault; nothing is written into the fixtures.
  void Load(const std::filesystem::path& fixtures, const std::filesystem::path& state, double now);

  void SetEventSink(EventSink sink) { sink_ = std::move(sink); }
  void AddObserver(std::unique_ptr<ChannelObserver> observer) { observers_.push_back(std::move(observer)); }
  void StartObservers();
  void StopObservers();

  ChannelTable& Channels() { return channels_; }
  GuideData& Guide() { return guide_; }
  TimerStore& Timers() { return timers_; }
  RecordingStore& Recordings() { return recordings_; }
  TeletextPages& Teletext() { return teletext_; }

  int CurrentChannel() const { return current_; }
  void SetCurrentChannel(int position);  // ViewerFailure for a position outside the list

  std::string GetSetupValue(const std::string& section, const std::string& key, const std::string& fallback) const;
  void SetSetupValue(const std::string& section, const std::string& key, const std::string& value);
  void SaveSetup();

  std::string Properties() const { return properties_; }
  // Logged to <state>/commands.log; 8260 and 8261 refresh and clean up the recordings.
  void SendCommand(int64_t command);

  // Channel name of a channel ID text: the tuned list's, else the text after "|".
  std::string ChannelNameOf(const std::string& channelID) const;

  // Called about once a second: announces timers that began or stopped recording.
  void Tick(double now);

 private:
  void Emit(const std::string& name, viewer::ViewerRow args);
  void LoadConf(const std::filesystem::path& file);
  void LoadProperties(const std::filesystem::path& file);

  ChannelTable channels_;
  GuideData guide_;
  TimerStore timers_;
  RecordingStore recordings_;
  TeletextPages teletext_;
  std::unique_ptr<platform::IniFile> setup_;
  std::string properties_;
  std::filesystem::path commandLog_;
  int current_ = 0;
  int guideDays_ = 14;
  std::string xmltvFile_;
  std::set<int64_t> recordingTimers_;
  EventSink sink_;
  std::vector<std::unique_ptr<ChannelObserver>> observers_;
};

}  // namespace sim
