/*
 * Turns query fields and viewer setup values into timer data and fills the form's two action
 * lists. SetupNumber and ParseId accept a number only if the whole text is consumed. What a
 * failure does depends on its source: a bad setup value quietly becomes 0, a timer ID that is no
 * number is passed over, and an unreadable day or an out-of-range time comes back as nullopt with
 * a message for the request's answer.
 */
#include "portico/pages/timers/timer_form.h"

#include <charconv>

#include "platform/datetime.h"
#include "platform/regional.h"
#include "portico/pages/language.h"
#include "portico/template/page_template.h"
#include "viewer-contract/viewer_interfaces.h"

namespace pages {
namespace {

int32_t SetupNumber(viewer::ITelarion& viewer, const char* key) {
  const std::string text = viewer.GetSetupValue("General", key, "0");
  int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

// The loop index is both the entry's id and the number compared with `selected`, so the order of
// the names is the numbering the form sends back. A `selected` outside 0 to count - 1 marks no
// entry.
void FillList(portico::PageTemplate& page, const char* block, int count, int32_t selected,
              const std::string& (*name)(int)) {
  for (int i = 0; i < count; ++i) {
    page.NewBlock(block);
    if (i == selected) page.Assign("selected", "selected");
    page.Assign("id", std::to_string(i));
    page.Assign("name", name(i));
  }
}

bool ParseId(const std::string& text, int64_t& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// hours:minutes from two query fields (absent or not a number: 0); nullopt outside a day.
std::optional<double> FormTime(const portico::Query& query, const char* hourName, const char* minuteName,
                               std::string& error) {
  const int32_t hour = query.IntOr(hourName, 0);
  const int32_t minute = query.IntOr(minuteName, 0);
  if (hour < 0 || hour > 23) {
    error = std::string("'") + hourName + "' must be an hour from 0 to 23";
    return std::nullopt;
  }
  if (minute < 0 || minute > 59) {
    error = std::string("'") + minuteName + "' must be a minute from 0 to 59";
    return std::nullopt;
  }
  return platform::EncodeTime(hour, minute);
}

}  // namespace

TimerDefaults TimerDefaults::Read(viewer::ITelarion& viewer) {
  TimerDefaults d;
  d.recordAction = SetupNumber(viewer, "DefRecAction");
  d.afterAction = SetupNumber(viewer, "DefAfterRecord");
  d.disableAV = viewer.GetSetupValue("General", "DefRecAVDisabled", "0") == "1";
  return d;
}

void FillActionLists(portico::PageTemplate& page, int32_t recordAction, int32_t afterAction) {
  FillList(page, "recloop", portico::kRecordingActionCount, recordAction, portico::RecordingActionName);
  FillList(page, "exitloop", portico::kAfterRecordingCount, afterAction, portico::AfterRecordingName);
}

std::string DaysFromQuery(const portico::Query& query) {
  // D0 and D2 present give "T-T----"; the parameters' values are not looked at.
  std::string days = "-------";
  for (int d = 0; d < 7; ++d)
    if (query.Has("D" + std::to_string(d))) days[static_cast<size_t>(d)] = 'T';
  return days;
}

std::unique_ptr<viewer::ITimerEntry> FindTimer(viewer::ITimerStore& store, int64_t id, int32_t* index) {
  const int32_t count = store.Count();
  for (int32_t i = 0; i < count; ++i) {
    auto timer = store.Item(i);
    int64_t timerId = 0;
    // An ID that is not entirely a number is skipped rather than ending the search, and `index`
    // stays untouched unless a match is found.
    if (ParseId(timer->ID(), timerId) && timerId == id) {
      if (index) *index = i;
      return timer;
    }
  }
  return nullptr;
}

std::optional<TimerFormTimes> ReadFormTimes(const portico::Query& query, std::string& error) {
  TimerFormTimes times;
  const std::string& day = query.Text("dor");
  const std::optional<double> date = platform::TextToDate(day);
  if (!date) {
    error = "'dor' must be a date in the short date format (" + platform::ProcessRegionalSettings().shortDateFormat +
            "), not '" + day + "'";
    return std::nullopt;
  }
  times.date = *date;
  // Start is checked before end, so `error` names the first bad field. The two are not compared:
  // 23:30 to 00:15 passes, and `date` is the day entered in the form.
  const auto start = FormTime(query, "starth", "startm", error);
  if (!start) return std::nullopt;
  const auto end = FormTime(query, "stoph", "stopm", error);
  if (!end) return std::nullopt;
  times.startTime = *start;
  times.endTime = *end;
  return times;
}

}  // namespace pages
