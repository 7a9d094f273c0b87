/*
 * Plays a viewer in memory: the fake object owns plain lists and counters, and small store objects
 * answer the viewer interfaces from them. A caller asks the fake for a store, then the store for a
 * list, item or array. The stores hold no data, only a reference back to the fake, so a test's
 * change to a list shows at the next call. Guide events and recordings are handed out as copies,
 * timers and tuner state as live views. ThrowIfFailing runs before data is touched, so a call that
 * fails this way leaves no trace in the records a test inspects.
 */
#include "tests/support/fake_viewer.h"

#include <algorithm>

namespace testsupport {

using viewer::ViewerArray;
using viewer::ViewerError;
using viewer::ViewerRow;

namespace {

// Holds its own copy of the event and never asks the fake again, so an item already handed out
// keeps answering after the event list changes or failAll is set.
class FakeEPGItem : public viewer::IEPGItem {
 public:
  explicit FakeEPGItem(FakeGuideEvent e) : e_(std::move(e)) {}
  int32_t Charset() override { return e_.charset; }
  int32_t Content() override { return e_.content; }
  std::string Description() override { return e_.description; }
  std::string Subtitle() override { return e_.subtitle; }
  double Time() override { return e_.start; }
  std::string Title() override { return e_.title; }
  double EndTime() override { return e_.end; }

 private:
  FakeGuideEvent e_;
};

// The search result is fixed when FindEvents returns. Events added to the fake afterwards appear
// only in a new search.
class FakeEventList : public viewer::IGuideEventList {
 public:
  explicit FakeEventList(std::vector<FakeGuideEvent> items) : items_(std::move(items)) {}
  int32_t Count() override { return static_cast<int32_t>(items_.size()); }
  // Valid indexes run from 0 to Count() - 1; with an empty list every index throws.
  std::unique_ptr<viewer::IEPGItem> Item(int32_t i) override {
    if (i < 0 || i >= Count()) throw ViewerError("event index out of range");
    return std::make_unique<FakeEPGItem>(items_[static_cast<size_t>(i)]);
  }

 private:
  std::vector<FakeGuideEvent> items_;
};

// Reads the fake's tuner fields at each call, so an object fetched before a test changes serviceID
// returns the new value. It refers to the fake and must not outlive it.
class FakeTunerState : public viewer::ITunerState {
 public:
  explicit FakeTunerState(FakeViewer& v) : v_(v) {}
  int32_t TunerType() override { v_.ThrowIfFailing(); return v_.tunerType; }
  int32_t TransportStreamID() override { v_.ThrowIfFailing(); return v_.transportStreamID; }
  int32_t NetworkID() override { v_.ThrowIfFailing(); return v_.networkID; }
  int32_t ServiceID() override { v_.ThrowIfFailing(); return v_.serviceID; }

 private:
  FakeViewer& v_;
};

// A live view of one timer: writes go straight into the fake's list, like the real store.
class FakeTimerEntry : public viewer::ITimerEntry {
 public:
  FakeTimerEntry(FakeViewer& v, size_t i) : v_(v), i_(i) {}
  std::string ID() override { return t().id; }
  std::string Channel() override { return t().channel; }
  void SetChannel(const std::string& x) override { Log("Channel"); t().channel = x; }
  double Date() override { return t().date; }
  void SetDate(double x) override { Log("Date"); t().date = x; }
  std::string Days() override { return t().days; }
  void SetDays(const std::string& x) override { Log("Days"); t().days = x; }
  std::string Description() override { return t().description; }
  void SetDescription(const std::string& x) override { Log("Description"); t().description = x; }
  bool DisableAV() override { return t().disableAV; }
  void SetDisableAV(bool x) override { Log("DisableAV"); t().disableAV = x; }
  bool Enabled() override { return t().enabled; }
  void SetEnabled(bool x) override { Log("Enabled"); t().enabled = x; }
  double EndTime() override { return t().endTime; }
  void SetEndTime(double x) override { Log("EndTime"); t().endTime = x; }
  int32_t AfterAction() override { return t().afterAction; }
  void SetAfterAction(int32_t x) override { Log("AfterAction"); t().afterAction = x; }
  double StartTime() override { return t().startTime; }
  void SetStartTime(double x) override { Log("StartTime"); t().startTime = x; }
  int32_t RecordAction() override { return t().recordAction; }
  void SetRecordAction(int32_t x) override { Log("RecordAction"); t().recordAction = x; }
  bool Recording() override { return t().recording; }

 private:
  // Runs before the write in each setter. Because t() throws for an unreachable viewer or a
  // vanished timer, a failed setter neither records a change nor makes one. Setting Enabled on
  // timer 5 records "5.Enabled", even when the value stays the same.
  void Log(const char* property) {
    v_.timerChanges.push_back(t().id + "." + property);
  }
  // Looks the timer up afresh on every access, since AddTimer can reallocate the vector and Delete
  // can shrink it. Use the returned reference at once and don't keep it.
  FakeTimer& t() {
    v_.ThrowIfFailing();
    if (i_ >= v_.timers.size()) throw ViewerError("timer no longer exists");
    return v_.timers[i_];
  }
  FakeViewer& v_;
  // A position, not a timer ID. With timers A, B and C, an entry for position 1 means B; after
  // Delete(0) the same entry reads and writes C. Fetch entries again after a delete.
  size_t i_;
};

// A copy, unlike a timer entry: it stays readable after the recording is deleted from the store.
class FakeRecordingEntry : public viewer::IRecordingEntry {
 public:
  explicit FakeRecordingEntry(FakeRecording r) : r_(std::move(r)) {}
  std::string Channel() override { return r_.channel; }
  int32_t PlayCount() override { return r_.playCount; }
  std::string Filename() override { return r_.filename; }
  std::string Title() override { return r_.title; }
  std::string Description() override { return r_.description; }
  double StartTime() override { return r_.startTime; }
  double Duration() override { return r_.duration; }
  int64_t ID() override { return r_.id; }

 private:
  FakeRecording r_;
};

}  // namespace


namespace {

class GuideStoreImpl : public viewer::IGuideStore {
 public:
  explicit GuideStoreImpl(FakeViewer& v) : v(v) {}
  // Finds events that overlap the window, not just those starting in it, with both ends exclusive.
  // An event from 10 to 12 is found for 11 to 14, but not for 12 to 14 or 8 to 10, where it only
  // touches the edge. Results keep the order of the test's list.
  std::unique_ptr<viewer::IGuideEventList> FindEvents(int32_t sid, int32_t tsid, double from, double to) override {
    v.ThrowIfFailing();
    std::vector<FakeGuideEvent> found;
    for (const auto& e : v.events)
      if (e.serviceID == sid && e.transportStreamID == tsid && e.end > from && e.start < to) found.push_back(e);
    return std::make_unique<FakeEventList>(std::move(found));
  }
  ViewerArray GetEventArray(int64_t, double, double) override {
    v.ThrowIfFailing();
    return v.eventArray;
  }
  bool HasEvents(int64_t key) override {
    v.ThrowIfFailing();
    return std::any_of(v.events.begin(), v.events.end(), [&](const FakeGuideEvent& e) {
      // The key packs the transport stream above the lower 16 bits and the service into them:
      // stream 1 with service 2 gives 65538. Widening to 64 bits first matters, as stream 40000
      // times 65536 is already more than an int32_t holds.
      return int64_t{e.transportStreamID} * 65536 + e.serviceID == key;
    });
  }

 private:
  FakeViewer& v;
};

// Pages are stepped through in the order the test listed them.
class VideotextImpl : public viewer::IVideotext {
 public:
  explicit VideotextImpl(FakeViewer& v) : v(v) {}
  // An unlisted page gives empty text, which a caller can't tell from a listed page whose text is
  // empty.
  std::string GetPage(int32_t page, int32_t subpage) override {
    v.ThrowIfFailing();
    for (const auto& p : v.teletext)
      if (p.page == page && p.subpage == subpage) return p.text;
    return {};
  }
  void NextPage(int32_t& page, int32_t& subpage) override { Step(page, subpage, +1); }
  void PrevPage(int32_t& page, int32_t& subpage) override { Step(page, subpage, -1); }

 private:
  // Finds the current pair and moves one place in the list. With 100/0, 100/1 and 200/0 listed,
  // next from 100/1 gives 200/0. At either end, or when the current pair isn't listed, both
  // arguments stay as they were, so there is no wrap-around. List each pair once, because the
  // search stops at the first match.
  void Step(int32_t& page, int32_t& subpage, long dir) {
    v.ThrowIfFailing();
    for (size_t i = 0; i < v.teletext.size(); ++i) {
      if (v.teletext[i].page != page || v.teletext[i].subpage != subpage) continue;
      // Signed, so that stepping back from position 0 gives -1 and fails the range check below.
      long j = static_cast<long>(i) + dir;
      if (j >= 0 && j < static_cast<long>(v.teletext.size())) {
        page = v.teletext[static_cast<size_t>(j)].page;
        subpage = v.teletext[static_cast<size_t>(j)].subpage;
      }
      return;
    }
  }
  FakeViewer& v;
};

class ChannelStoreImpl : public viewer::IChannelStore {
 public:
  explicit ChannelStoreImpl(FakeViewer& v) : v(v) {}
  // Returns the row's position in the channel list, or -1. The whole ID text must match, name
  // included, so the right number with another name isn't found.
  int32_t FindChannel(const std::string& channelID) override {
    v.ThrowIfFailing();
    // Recorded before the search, so lookups that find nothing are listed too.
    v.findChannelCalls.push_back(channelID);
    for (size_t i = 0; i < v.channels.size(); ++i)
      if (FakeViewer::ChannelIDFor(v.channels[i]) == channelID) return static_cast<int32_t>(i);
    return -1;
  }
  ViewerArray GetChannelArray() override {
    v.ThrowIfFailing();
    return v.channels;
  }

 private:
  FakeViewer& v;
};

class CurrentStateImpl : public viewer::ICurrentState {
 public:
  explicit CurrentStateImpl(FakeViewer& v) : v(v) {}
  std::unique_ptr<viewer::ITunerState> CurrentTuner() override {
    v.ThrowIfFailing();
    return std::make_unique<FakeTunerState>(v);
  }

 private:
  FakeViewer& v;
};

class TimerStoreImpl : public viewer::ITimerStore {
 public:
  explicit TimerStoreImpl(FakeViewer& v) : v(v) {}
  int32_t Count() override {
    v.ThrowIfFailing();
    return static_cast<int32_t>(v.timers.size());
  }
  std::unique_ptr<viewer::ITimerEntry> Item(int32_t i) override {
    CheckIndex(i);
    return std::make_unique<FakeTimerEntry>(v, static_cast<size_t>(i));
  }
  // Later timers move down one position. The removal isn't noted in timerChanges, so a test checks
  // the timers list itself.
  void Delete(int32_t i) override {
    CheckIndex(i);
    v.timers.erase(v.timers.begin() + i);
  }
  void AddTimer(const std::string& channelID, double date, double startTime, double endTime,
                const std::string& description, bool disableAV, bool enabled, int32_t recordAction,
                int32_t afterAction, const std::string& days) override {
    v.ThrowIfFailing();
    FakeTimer t;
    // The counter only goes up here, so a deleted timer's ID isn't handed out again unless a test
    // resets nextTimerId.
    t.id = std::to_string(v.nextTimerId++);
    t.channel = channelID;
    t.date = date;
    t.startTime = startTime;
    t.endTime = endTime;
    t.description = description;
    t.disableAV = disableAV;
    t.enabled = enabled;
    t.recordAction = recordAction;
    t.afterAction = afterAction;
    t.days = days;
    // Appending leaves the positions held by existing entries valid.
    v.timers.push_back(std::move(t));
  }
  // The viewer's columns: 0 description, 1 channel ID text, 2 channel name (the text after
  // "|"), 3 days, 4 ID, 5 date, 6 start, 7 end, 8 enabled, 9 disable AV, 10 record action,
  // 11 recording, 12 after action.
  ViewerArray GetTimerArray() override {
    v.ThrowIfFailing();
    ViewerArray rows;
    for (const auto& t : v.timers) {
      // Splits at the first bar only: "5|A|B" gives the name "A|B", and text without a bar is used
      // whole as the name.
      const size_t bar = t.channel.find('|');
      const std::string name = bar == std::string::npos ? t.channel : t.channel.substr(bar + 1);
      rows.push_back({t.description, t.channel, name, t.days, t.id, t.date, t.startTime, t.endTime, t.enabled,
                      t.disableAV, int64_t{t.recordAction}, t.recording, int64_t{t.afterAction}});
    }
    return rows;
  }
  void UseDirectory(const std::string& directory) override {
    v.ThrowIfFailing();
    v.usedDirectories.push_back(directory);
  }

 private:
  // Tests reachability before the index, so a failing viewer reports that error even for a bad
  // index.
  void CheckIndex(int32_t i) {
    v.ThrowIfFailing();
    if (i < 0 || static_cast<size_t>(i) >= v.timers.size()) throw ViewerError("timer index out of range");
  }
  FakeViewer& v;
};

class RecordingStoreImpl : public viewer::IRecordingStore {
 public:
  explicit RecordingStoreImpl(FakeViewer& v) : v(v) {}
  int32_t Count() override {
    v.ThrowIfFailing();
    return static_cast<int32_t>(v.recordings.size());
  }
  std::unique_ptr<viewer::IRecordingEntry> Item(int32_t i) override {
    v.ThrowIfFailing();
    if (i < 0 || static_cast<size_t>(i) >= v.recordings.size()) throw ViewerError("recording index out of range");
    return std::make_unique<FakeRecordingEntry>(v.recordings[static_cast<size_t>(i)]);
  }
  std::string GetSortOrder() override {
    v.ThrowIfFailing();
    return v.recordingSortOrder;
  }
  // Only remembers the text; the recordings list is not reordered.
  void SetSortOrder(const std::string& order) override {
    v.ThrowIfFailing();
    v.recordingSortOrder = order;
  }
  void Delete(int64_t id) override {
    v.ThrowIfFailing();
    // Noted even when no recording has this ID, so a test can see an attempt that removed nothing.
    v.deletedRecordings.push_back(id);
    std::erase_if(v.recordings, [&](const FakeRecording& r) { return r.id == id; });
  }

 private:
  FakeViewer& v;
};

class FavouriteStoreImpl : public viewer::IFavouriteStore {
 public:
  explicit FavouriteStoreImpl(FakeViewer& v) : v(v) {}
  ViewerArray GetFavouriteArray() override {
    v.ThrowIfFailing();
    return v.favourites;
  }

 private:
  FakeViewer& v;
};

}  // namespace

// Defined here because its members are types local to this file; the header only declares the
// name.
struct FakeViewer::Stores {
  explicit Stores(FakeViewer& v)
      : guide(v), videotext(v), channels(v), current(v), timers(v), recordings(v), favourites(v) {}
  GuideStoreImpl guide;
  VideotextImpl videotext;
  ChannelStoreImpl channels;
  CurrentStateImpl current;
  TimerStoreImpl timers;
  RecordingStoreImpl recordings;
  FavouriteStoreImpl favourites;
};

// The stores receive the fake while it is still being constructed, which works because their
// constructors only bind the reference. A new store must not call the fake from its constructor
// without checking this order.
FakeViewer::FakeViewer() : stores_(std::make_unique<Stores>(*this)) {}
// Has to be defined after Stores, because unique_ptr needs the complete type to delete it.
FakeViewer::~FakeViewer() = default;

// Read at each call, so a test can set failAll midway: a store reference obtained earlier then
// throws as well.
void FakeViewer::ThrowIfFailing() const {
  if (failAll) throw ViewerError("viewer not reachable");
}

ViewerRow FakeViewer::ChannelRow(const std::string& name, int64_t serviceID, int64_t audioPID,
                                 int64_t transportStreamID, int64_t networkID, int64_t tunerType, int64_t flags,
                                 const std::string& category) {
  // 27 cells make index 26, the service, the last one. Columns not assigned below keep their
  // default value.
  ViewerRow row(27);
  row[1] = name;
  row[2] = category;
  row[3] = flags;
  row[4] = tunerType;
  row[20] = audioPID;
  row[23] = transportStreamID;
  row[25] = networkID;
  row[26] = serviceID;
  return row;
}

// Adds the tuner type plus one times 2^29, the audio PID times 2^16 and the service ID. Tuner type
// 1, PID 100 and service 5 give 1073741824 + 6553600 + 5, so a channel named News becomes
// "1080295429|News". PIDs below 8192 and service IDs below 65536 stay within their own bits;
// larger ones run into the next part.
std::string FakeViewer::ChannelIDFor(const ViewerRow& row) {
  // Cells past the end of a short row count as 0, so an empty row still yields an ID,
  // "536870912|".
  auto cell = [&](size_t i) { return i < row.size() ? viewer::ValueAsInt(row[i]) : 0; };
  uint32_t tunerCode = static_cast<uint32_t>(cell(4) + 1) & 0xFF;
  // Unsigned arithmetic keeps the low 32 bits, so tuner codes that differ by 8 give the same
  // number.
  uint32_t number = tunerCode * (1u << 29) + static_cast<uint32_t>(cell(20)) * (1u << 16) +
                    static_cast<uint32_t>(cell(26));
  return std::to_string(number) + "|" + (row.size() > 1 ? viewer::ValueAsText(row[1]) : std::string());
}

// Only records the command; no other state changes.
void FakeViewer::SendCommand(int32_t command) {
  ThrowIfFailing();
  commandsSent.push_back(command);
}
// These accessors return the same store object every time. The fake owns it, so the reference
// lasts as long as the fake does.
viewer::IGuideStore& FakeViewer::GuideStore() { ThrowIfFailing(); return stores_->guide; }
viewer::IVideotext& FakeViewer::Videotext() { ThrowIfFailing(); return stores_->videotext; }
viewer::IChannelStore& FakeViewer::ChannelStore() { ThrowIfFailing(); return stores_->channels; }
viewer::ICurrentState& FakeViewer::CurrentState() { ThrowIfFailing(); return stores_->current; }
viewer::ITimerStore& FakeViewer::TimerStore() { ThrowIfFailing(); return stores_->timers; }
viewer::IRecordingStore& FakeViewer::RecordingStore() { ThrowIfFailing(); return stores_->recordings; }
viewer::IFavouriteStore& FakeViewer::FavouriteStore() { ThrowIfFailing(); return stores_->favourites; }

std::string FakeViewer::GetSetupValue(const std::string& section, const std::string& key,
                                      const std::string& defaultValue) {
  ThrowIfFailing();
  auto it = setup.find({section, key});
  // The default is returned without being stored, and a stored empty value wins over it.
  return it == setup.end() ? defaultValue : it->second;
}
// The new value is readable at once, without SaveSetup.
void FakeViewer::SetSetupValue(const std::string& section, const std::string& key, const std::string& value) {
  ThrowIfFailing();
  setup[{section, key}] = value;
}
int32_t FakeViewer::GetCurrentChannel() {
  ThrowIfFailing();
  return currentChannel;
}
// Takes any position without checking it against the channel list, and records repeats of the
// current one too.
void FakeViewer::SetCurrentChannel(int32_t position) {
  ThrowIfFailing();
  channelsSet.push_back(position);
  currentChannel = position;
}
void FakeViewer::SaveSetup() {
  ThrowIfFailing();
  ++saveSetupCalls;
}
std::string FakeViewer::GetProperties() {
  ThrowIfFailing();
  return properties;
}

}  // namespace testsupport
