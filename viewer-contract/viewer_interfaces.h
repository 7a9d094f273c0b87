#pragma once
// The viewer's automation interfaces as the program uses them. Every page talks to these,
// so tests can put an in-process fake behind them; the real client speaks to the viewer's
// automation server over its socket. Every call either succeeds or throws ViewerError.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace viewer {

struct ViewerError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One cell of a table-shaped result. Times are date-time values (days since 30 Dec 1899),
// booleans are true/false (the viewer's -1/0), texts are UTF-8.
using ViewerValue = std::variant<std::monostate, bool, int64_t, double, std::string>;
using ViewerRow = std::vector<ViewerValue>;
using ViewerArray = std::vector<ViewerRow>;  // [row][column]; columns are given by each reader

// Helpers for readers of ViewerArray cells: tolerant conversions (a number stored as text,
// an integer where a real is expected, ...). Empty / missing cells give the fallback.
int64_t ValueAsInt(const ViewerValue& v, int64_t fallback = 0);
double ValueAsReal(const ViewerValue& v, double fallback = 0.0);
bool ValueAsBool(const ViewerValue& v, bool fallback = false);
std::string ValueAsText(const ViewerValue& v);

// Rows of a table answer, read-only and possibly shared with whoever keeps that answer (the
// client's cache of guide answers): handing them out copies no row.
class SharedRows {
 public:
  SharedRows() = default;
  explicit SharedRows(ViewerArray rows) : table_(std::make_shared<const ViewerArray>(std::move(rows))) {}
  // The kept table's rows from `first` on.
  SharedRows(std::shared_ptr<const ViewerArray> table, size_t first) : table_(std::move(table)), first_(first) {}

  const ViewerRow* begin() const { return table_ ? table_->data() + first_ : nullptr; }
  const ViewerRow* end() const { return table_ ? table_->data() + table_->size() : nullptr; }
  size_t size() const { return table_ ? table_->size() - first_ : 0; }
  bool empty() const { return size() == 0; }
  const ViewerRow& operator[](size_t i) const { return (*table_)[first_ + i]; }
  // The whole kept table (nullptr when empty) and where these rows begin in it: for readers
  // that keep something derived from a table as long as it lives.
  const std::shared_ptr<const ViewerArray>& Table() const { return table_; }
  size_t First() const { return first_; }

 private:
  std::shared_ptr<const ViewerArray> table_;
  size_t first_ = 0;
};

class IEPGItem {
 public:
  virtual ~IEPGItem() = default;
  virtual int32_t Charset() = 0;
  virtual int32_t Content() = 0;
  virtual std::string Description() = 0;
  virtual std::string Subtitle() = 0;
  virtual double Time() = 0;     // start
  virtual std::string Title() = 0;
  virtual double EndTime() = 0;
};

class IGuideEventList {
 public:
  virtual ~IGuideEventList() = default;
  virtual int32_t Count() = 0;
  virtual std::unique_ptr<IEPGItem> Item(int32_t i) = 0;
};

class IGuideStore {
 public:
  virtual ~IGuideStore() = default;
  virtual std::unique_ptr<IGuideEventList> FindEvents(int32_t serviceID, int32_t transportStreamID,
                                                      double from, double to) = 0;
  // key = TransportStreamID * 65536 + ServiceID
  virtual ViewerArray GetEventArray(int64_t key, double from, double to) = 0;
  // The same rows, read-only: a store that keeps its answers shares them instead of copying.
  virtual SharedRows GetEventRows(int64_t key, double from, double to) {
    return SharedRows(GetEventArray(key, from, to));
  }
  virtual bool HasEvents(int64_t key) = 0;
};

class IVideotext {
 public:
  virtual ~IVideotext() = default;
  virtual std::string GetPage(int32_t page, int32_t subpage) = 0;  // empty when none
  virtual void NextPage(int32_t& page, int32_t& subpage) = 0;
  virtual void PrevPage(int32_t& page, int32_t& subpage) = 0;
};

class IChannelStore {
 public:
  virtual ~IChannelStore() = default;
  virtual int32_t FindChannel(const std::string& channelID) = 0;  // position or -1
  virtual ViewerArray GetChannelArray() = 0;
};

class ITunerState {
 public:
  virtual ~ITunerState() = default;
  virtual int32_t TunerType() = 0;
  virtual int32_t TransportStreamID() = 0;
  virtual int32_t NetworkID() = 0;
  virtual int32_t ServiceID() = 0;
};

class ICurrentState {
 public:
  virtual ~ICurrentState() = default;
  virtual std::unique_ptr<ITunerState> CurrentTuner() = 0;
};

class ITimerEntry {
 public:
  virtual ~ITimerEntry() = default;
  virtual std::string ID() = 0;
  virtual std::string Channel() = 0;
  virtual void SetChannel(const std::string& v) = 0;
  virtual double Date() = 0;
  virtual void SetDate(double v) = 0;
  virtual std::string Days() = 0;
  virtual void SetDays(const std::string& v) = 0;
  virtual std::string Description() = 0;
  virtual void SetDescription(const std::string& v) = 0;
  virtual bool DisableAV() = 0;
  virtual void SetDisableAV(bool v) = 0;
  virtual bool Enabled() = 0;
  virtual void SetEnabled(bool v) = 0;
  virtual double EndTime() = 0;
  virtual void SetEndTime(double v) = 0;
  virtual int32_t AfterAction() = 0;
  virtual void SetAfterAction(int32_t v) = 0;
  virtual double StartTime() = 0;
  virtual void SetStartTime(double v) = 0;
  virtual int32_t RecordAction() = 0;
  virtual void SetRecordAction(int32_t v) = 0;
  virtual bool Recording() = 0;  // the timer runs now
};

class ITimerStore {
 public:
  virtual ~ITimerStore() = default;
  virtual int32_t Count() = 0;
  virtual std::unique_ptr<ITimerEntry> Item(int32_t i) = 0;
  virtual void Delete(int32_t i) = 0;
  virtual void AddTimer(const std::string& channelID, double date, double startTime, double endTime,
                        const std::string& description, bool disableAV, bool enabled,
                        int32_t recordAction, int32_t afterAction, const std::string& days) = 0;
  virtual ViewerArray GetTimerArray() = 0;
  virtual void UseDirectory(const std::string& directory) = 0;
};

class IRecordingEntry {
 public:
  virtual ~IRecordingEntry() = default;
  virtual std::string Channel() = 0;
  virtual int32_t PlayCount() = 0;
  virtual std::string Filename() = 0;
  virtual std::string Title() = 0;
  virtual std::string Description() = 0;
  virtual double StartTime() = 0;
  virtual double Duration() = 0;
  virtual int64_t ID() = 0;
};

class IRecordingStore {
 public:
  virtual ~IRecordingStore() = default;
  virtual int32_t Count() = 0;
  virtual std::unique_ptr<IRecordingEntry> Item(int32_t i) = 0;
  virtual std::string GetSortOrder() = 0;
  virtual void SetSortOrder(const std::string& order) = 0;
  virtual void Delete(int64_t id) = 0;
};

class IFavouriteStore {
 public:
  virtual ~IFavouriteStore() = default;
  virtual ViewerArray GetFavouriteArray() = 0;
};

class ITelarion {
 public:
  virtual ~ITelarion() = default;
  virtual void SendCommand(int32_t command) = 0;
  virtual IGuideStore& GuideStore() = 0;
  virtual IVideotext& Videotext() = 0;
  virtual IChannelStore& ChannelStore() = 0;
  virtual ICurrentState& CurrentState() = 0;
  virtual ITimerStore& TimerStore() = 0;
  virtual IRecordingStore& RecordingStore() = 0;
  virtual IFavouriteStore& FavouriteStore() = 0;
  virtual std::string GetSetupValue(const std::string& section, const std::string& key,
                                    const std::string& defaultValue) = 0;
  virtual void SetSetupValue(const std::string& section, const std::string& key,
                             const std::string& value) = 0;
  virtual int32_t GetCurrentChannel() = 0;  // -1 none
  virtual void SetCurrentChannel(int32_t position) = 0;
  virtual void SaveSetup() = 0;
  virtual std::string GetProperties() = 0;  // name=value pairs joined by ";"
};

}  // namespace viewer
