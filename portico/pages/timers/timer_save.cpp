/*
 * Creates or changes a timer from one request, then answers with a redirect or with a page that
 * closes its window. The request is sorted by its fields: `silent` takes a programme straight from
 * the guide, while `save` together with `source` adds a timer from the form or edits an existing
 * one. Both form paths go through ReadForm, which checks the fields before anything is set, so a
 * form it refuses ends in a bad-request answer with nothing stored. An administrator's request
 * that matches no case, or finds no viewer, changes nothing but still gets one of the two usual
 * answers.
 */
#include "portico/pages/timers/timer_save.h"

#include <optional>
#include <string>

#include "platform/datetime.h"
#include "platform/regional.h"
#include "portico/pages/language.h"
#include "portico/pages/timers/redirect_target.h"
#include "portico/pages/timers/timer_form.h"
#include "portico/template/page_template.h"
#include "portico/viewer/channel_list.h"
#include "viewer-contract/viewer_interfaces.h"

namespace pages {
namespace {

constexpr const char* kTimerListUrl = "timer_list.html?aktion=timer_list";

portico::PageResult WindowClosingAnswer(portico::PageTemplate& page) {
  page.Lines = {kWindowClosingPage};
  page.Prepare();
  return portico::PageResult::Filled();
}

// A guide programme with the margins, added with the viewer's defaults. False when the
// request does not name one (the answer then follows `do`).
bool AddGuideProgramme(portico::PageContext& context) {
  const int32_t n = context.query.Int("channel");
  const double t = platform::TextToFloat(context.query.Text("time")).value_or(0);
  if (!context.ViewerConnected() || n < 0 || t < 0) return false;
  const viewer::Channel& channel = viewer::ChannelAt(viewer::SelectedChannels(context.settings.UseFav), n);
  auto found = context.viewer->GuideStore().FindEvents(channel.ServiceID, channel.TransportStreamID, t, t);
  if (found->Count() > 0) {
    const auto entry = found->Item(0);
    // Times count in days, so a margin in minutes is divided by 1440: 3 minutes are about 0.00208.
    // The margin is taken off before date and time are split, so a programme at 00:01 with a
    // margin of 3 gets the previous day's date and the start 23:58.
    const double start = entry->Time() - context.settings.EPGBefore / 1440.0;
    const double end = entry->EndTime() + context.settings.EPGAfter / 1440.0;
    const TimerDefaults defaults = TimerDefaults::Read(*context.viewer);
    context.viewer->TimerStore().AddTimer(channel.ChannelID, platform::DateOf(start), platform::TimeOf(start),
                                          platform::TimeOf(end), entry->Title(), defaults.disableAV, true,
                                          defaults.recordAction, defaults.afterAction, "-------");
  }
  // True even when the guide has no event at that time: the caller then closes the window although
  // no timer was added.
  return true;
}

struct FormFields {
  TimerFormTimes times;
  std::string days;
  std::string title;
  bool disableAV = false;
  bool enabled = false;
  int32_t recordAction = 0;
  int32_t afterAction = 0;
};

std::optional<FormFields> ReadForm(const portico::Query& query, std::string& error) {
  const auto times = ReadFormTimes(query, error);
  if (!times) return std::nullopt;
  FormFields f;
  f.times = *times;
  f.days = DaysFromQuery(query);
  f.title = query.Text("title");
  // Any non-empty DisableAV counts as set, while `active` must be exactly "1". A browser leaves an
  // unticked box out of the request, which turns either one off.
  f.disableAV = !query.Text("DisableAV").empty();
  f.enabled = query.Text("active") == "1";
  f.recordAction = query.IntOr("Aufnahmeaktion", 0);
  f.afterAction = query.IntOr("Exitaktion", 0);
  // Only the numbers the form offers: the viewer refuses others, and in a change that would
  // come after the first fields were already set.
  if (f.recordAction < 0 || f.recordAction >= portico::kRecordingActionCount) {
    error = "'Aufnahmeaktion' must be a recording action from 0 to " + std::to_string(portico::kRecordingActionCount - 1);
    return std::nullopt;
  }
  if (f.afterAction < 0 || f.afterAction >= portico::kAfterRecordingCount) {
    error = "'Exitaktion' must be an after-recording action from 0 to " + std::to_string(portico::kAfterRecordingCount - 1);
    return std::nullopt;
  }
  return f;
}

}  // namespace

portico::PageResult TimerSavePage(portico::PageContext& context) {
  if (!context.IsAdministrator()) return portico::PageResult::RedirectTo(kTimerListUrl);
  const portico::Query& query = context.query;
  bool redirect = !query.Text("do").empty();

  if (query.Has("silent")) {
    // When no programme is named, the save branches are not tried even if `save` is present; the
    // answer then follows `do`.
    if (AddGuideProgramme(context)) return WindowClosingAnswer(context.page);
  } else if (query.Has("save") && query.Text("source") == "timer_add") {
    const int32_t c = query.Int("channel");
    if (context.ViewerConnected() && c >= 0) {
      std::string error;
      const auto form = ReadForm(query, error);
      if (!form) return portico::PageResult::BadRequest("The timer was not saved: " + error + ".");
      // Here `channel` is a position in the list in use and is turned into the viewer's channel
      // ID; in an edit the field's text goes to SetChannel as it is.
      const viewer::Channel& channel = viewer::ChannelAt(viewer::SelectedChannels(context.settings.UseFav), c);
      context.viewer->TimerStore().AddTimer(channel.ChannelID, form->times.date, form->times.startTime,
                                            form->times.endTime, form->title, form->disableAV, form->enabled,
                                            form->recordAction, form->afterAction, form->days);
    }
  } else if (query.Has("save") && query.Text("source") == "timer_edit") {
    // An edit redirects whatever `do` says, also when no timer has the given ID.
    redirect = true;
    const int64_t r = query.Int64Or("timer_id", -1);
    if (context.ViewerConnected() && r >= 0) {
      if (auto timer = FindTimer(context.viewer->TimerStore(), r)) {
        // Every field is read before the first one is set, so a bad one changes nothing.
        std::string error;
        const auto form = ReadForm(query, error);
        if (!form) return portico::PageResult::BadRequest("The timer was not changed: " + error + ".");
        timer->SetDays(form->days);
        timer->SetChannel(query.Text("channel"));
        timer->SetDate(form->times.date);
        timer->SetStartTime(form->times.startTime);
        timer->SetEndTime(form->times.endTime);
        timer->SetDescription(form->title);
        timer->SetDisableAV(form->disableAV);
        timer->SetEnabled(form->enabled);
        timer->SetRecordAction(form->recordAction);
        timer->SetAfterAction(form->afterAction);
      }
    }
  }

  if (!redirect) return WindowClosingAnswer(context.page);
  // The target comes from the request, so it is followed only if IsOwnRedirectTarget accepts it;
  // otherwise the answer leads to the timer list.
  const std::string& referer = query.Text("referer");
  return portico::PageResult::RedirectTo(IsOwnRedirectTarget(referer, context.request) ? referer : kTimerListUrl);
}

}  // namespace pages
