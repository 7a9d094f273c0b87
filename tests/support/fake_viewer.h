#pragma once
// An in-process viewer for tests: every store is plain data that a test fills and inspects,
// and every call can be made to fail. Implements the same interfaces as the real client, so
// pages and commands run unchanged against it.

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "viewer-contract/viewer_interfaces.h"

namespace testsupport {

struct FakeGuideEvent {
  int32_t serviceID = 0;
  int32_t transportStreamID = 0;
  int32_t charset = 0;
  int32_t content = 0;
  std::string title, subtitle, description;
  double start = 0, end = 0;
};

struct FakeTimer {
  std::string id, channel, days, description;
  double date = 0, startTime = 0, endTime = 0;
  bool disableAV = false, enabled = true, recording = false;
  int32_t recordAction = 0, afterAction = 0;
};

struct FakeRecording {
  int64_t id = 0;
  std::string channel, filename, title, description;
  int32_t playCount = 0;
  double startTime = 0, duration = 0;
};

struct FakeTeletextPage {
  int32_t page = 0, subpage = 0;
  std::string text;
};

class FakeViewer : public viewer::ITelarion {
 public:
  FakeViewer();
  ~FakeViewer() override;
  FakeViewer(const FakeViewer&) = delete;
  FakeViewer& operator=(const FakeViewer&) = delete;

  // --- data the test sets ---
  viewer::ViewerArray channels;      // rows as GetChannelArray returns them
  viewer::ViewerArray favourites;    // rows as GetFavouriteArray returns them (column 2: channel ID text)
  std::vector<FakeGuideEvent> events;
  viewer::ViewerArray eventArray;    // what GetEventArray returns, whatever the key and times
  std::vector<FakeTimer> timers;
  int64_t nextTimerId = 1;            // the ID AddTimer gives the next timer
  std::vector<FakeRecording> recordings;
  std::string recordingSortOrder;
  std::vector<FakeTeletextPage> teletext;
  std::map<std::pair<std::string, std::string>, std::string> setup;  // (section, key) -> value
  std::string properties;             // name=value pairs joined by ";"
  int32_t currentChannel = -1;
  int32_t tunerType = 1, transportStreamID = 0, networkID = 0, serviceID = 0;

  // --- what the program did ---
  std::vector<int32_t> commandsSent;
  std::vector<int32_t> channelsSet;   // every SetCurrentChannel argument, in order
  std::vector<std::string> findChannelCalls;
  std::vector<int64_t> deletedRecordings;
  std::vector<std::string> timerChanges;  // "<timer ID>.<property>" for every timer setter, in order
  std::vector<std::string> usedDirectories;
  int saveSetupCalls = 0;

  // When set, every call throws ViewerError (the viewer went away).
  bool failAll = false;

  // A row for `channels` with the columns the channel list reads (1 name, 2 category,
  // 3 flags, 4 tuner type, 20 audio PID, 23 transport stream, 25 network, 26 service).
  static viewer::ViewerRow ChannelRow(const std::string& name, int64_t serviceID, int64_t audioPID = 0,
                                      int64_t transportStreamID = 0, int64_t networkID = 0,
                                      int64_t tunerType = 1, int64_t flags = 8,
                                      const std::string& category = "");
  // The channel ID text the channel list builds for such a row ("<number>|<name>").
  static std::string ChannelIDFor(const viewer::ViewerRow& row);

  // viewer::ITelarion
  void SendCommand(int32_t command) override;
  viewer::IGuideStore& GuideStore() override;
  viewer::IVideotext& Videotext() override;
  viewer::IChannelStore& ChannelStore() override;
  viewer::ICurrentState& CurrentState() override;
  viewer::ITimerStore& TimerStore() override;
  viewer::IRecordingStore& RecordingStore() override;
  viewer::IFavouriteStore& FavouriteStore() override;
  std::string GetSetupValue(const std::string& section, const std::string& key,
                            const std::string& defaultValue) override;
  void SetSetupValue(const std::string& section, const std::string& key, const std::string& value) override;
  int32_t GetCurrentChannel() override;
  void SetCurrentChannel(int32_t position) override;
  void SaveSetup() override;
  std::string GetProperties() override;

  void ThrowIfFailing() const;

 private:
  struct Stores;
  std::unique_ptr<Stores> stores_;
};

}  // namespace testsupport
