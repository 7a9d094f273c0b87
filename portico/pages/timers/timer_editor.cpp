/*
 * Fills the timer form, saving nothing itself. The query selects one of three starting points: a
 * guide programme by channel and time, an existing timer by ID, or a blank form. All three write
 * the same template values and end with the channel and action lists, so a field added to the form
 * usually has to be assigned in each of them. A starting point that lacks its data returns early
 * and leaves the rest of the form unfilled.
 */
#include "portico/pages/timers/timer_editor.h"

#include <string>

#include "platform/datetime.h"
#include "platform/regional.h"
#include "portico/pages/html_escape.h"
#include "portico/pages/timers/timer_form.h"
#include "portico/template/page_template.h"
#include "portico/viewer/channel_list.h"
#include "viewer-contract/viewer_interfaces.h"

namespace pages {
namespace {

using portico::EscapeHtml;
using portico::PageTemplate;

// Hours and minutes of the start and end, two digits each.
void AssignTimes(PageTemplate& page, double start, double end) {
  // In these formats "nn" is the minutes; "mm" would be the month.
  page.Assign("starth", platform::FormatDateTime("hh", start));
  page.Assign("startm", platform::FormatDateTime("nn", start));
  page.Assign("endh", platform::FormatDateTime("hh", end));
  page.Assign("endm", platform::FormatDateTime("nn", end));
}

// The day of the start in the short date format, and the times.
void AssignDayAndTimes(PageTemplate& page, double start, double end) {
  page.Assign("dor", platform::FormatShortDate(start));
  AssignTimes(page, start, end);
}

std::string RequestReferer(const portico::PageContext& context) {
  // The header's text comes from the request and goes into the page, hence the escaping.
  return EscapeHtml(0, context.request.referer);
}

// The selectable channels by position, `selected` marked (-1: none).
void FillPositionList(PageTemplate& page, const viewer::ChannelList& channels, int32_t selected) {
  for (int32_t i = 0; i < channels.Count(); ++i) {
    page.NewBlock("chanloop");
    if (i == selected) page.Assign("selected", "selected");
    // The value is the position in the list passed in, so it has meaning only against that same
    // list.
    page.Assign("id", std::to_string(i));
    page.Assign("name", EscapeHtml(0, channels[static_cast<size_t>(i)]->Name));
  }
}

void FromGuideProgramme(portico::PageContext& context) {
  PageTemplate& page = context.page;
  const int32_t n = context.query.Int("channel");
  if (n < 0) return;
  page.Assign("activeja", "checked");
  if (!context.ViewerConnected()) return;
  // The incoming channel number is a position in this list, and the same list is offered below, so
  // that n marks the right entry.
  viewer::ChannelList& channels = viewer::SelectedChannels(context.settings.UseFav);

  // A time that cannot be read becomes 0 and is still looked up; only a negative time skips the
  // search.
  const double t = platform::TextToFloat(context.query.Text("time")).value_or(0);
  if (t >= 0) {
    const viewer::Channel& channel = viewer::ChannelAt(channels, n);
    // Start and end of the search are the same moment, to get the programme on air at that time.
    auto found = context.viewer->GuideStore().FindEvents(channel.ServiceID, channel.TransportStreamID, t, t);
    if (found->Count() > 0) {
      const auto entry = found->Item(0);
      // Times count in days, and a day has 1440 minutes. With EPGBefore at 5, a programme at 20:15
      // gets a timer from 20:10; one at 00:02 starts at 23:57, and the day shown is then the day
      // before, as it is taken from the shifted start.
      const double start = entry->Time() - context.settings.EPGBefore / 1440.0;
      const double end = entry->EndTime() + context.settings.EPGAfter / 1440.0;
      AssignDayAndTimes(page, start, end);
      // Guide entries bring their own character set; the other texts here are escaped with 0.
      const std::string title = EscapeHtml(entry->Charset(), entry->Title());
      page.Assign("title", title);
      page.Assign("summary", title);
      const std::optional<std::string> referer = context.query.Value("referer");
      // A referer given in the query wins over the request's header.
      page.Assign("referer", referer ? EscapeHtml(0, *referer) : RequestReferer(context));
      page.Assign("timer_add", "timer_add");
      page.Assign("source", "timer_add");
    }
  }
  // Outside the search, so the channel and action lists are filled even when no programme was
  // found.
  const TimerDefaults defaults = TimerDefaults::Read(*context.viewer);
  if (defaults.disableAV) page.Assign("diableAV", "checked");
  FillPositionList(page, channels, n);
  FillActionLists(page, defaults.recordAction, defaults.afterAction);
}

void ExistingTimer(portico::PageContext& context) {
  PageTemplate& page = context.page;
  const int64_t r = context.query.Int64Or("id", -1);
  if (r < 0 || !context.ViewerConnected()) return;
  auto timer = FindTimer(context.viewer->TimerStore(), r);
  if (!timer) return;

  if (timer->Enabled()) page.Assign("activeja", "checked");
  else page.Assign("activenein", "checked");
  // The timer keeps its day apart from its times, so the day cannot be taken from the start as in
  // AssignDayAndTimes.
  page.Assign("dor", platform::FormatShortDate(timer->Date()));
  AssignTimes(page, timer->StartTime(), timer->EndTime());
  const std::string title = EscapeHtml(0, timer->Description());
  page.Assign("title", title);
  page.Assign("summary", title);
  page.Assign("referer", RequestReferer(context));
  page.Assign("timer_add", "timer_add");
  page.Assign("timer_id", timer->ID());
  page.Assign("source", "timer_edit");
  page.Assign("timer_do", "true");
  if (timer->DisableAV()) page.Assign("diableAV", "checked");
  const std::string days = timer->Days();
  // One character per day, "-" meaning off: "MT-----" ticks D0 and D1. A shorter text leaves the
  // remaining days unticked.
  for (size_t d = 0; d < 7; ++d)
    if (d < days.size() && days[d] != '-') page.Assign("D" + std::to_string(d), "checked");

  // The timer names its channel by ID text, so the list is of all channels by that text.
  const viewer::ChannelList& all = viewer::AllChannels();
  const int32_t selected = viewer::FindChannelPosition(timer->Channel(), all);
  for (int32_t i = 0; i < all.Count(); ++i) {
    const viewer::Channel& channel = *all[static_cast<size_t>(i)];
    page.NewBlock("chanloop");
    if (i == selected) page.Assign("selected", "selected");
    // Here the value is the channel's ID text, not a position as in FillPositionList; whatever
    // reads the form has to tell the two apart.
    page.Assign("id", EscapeHtml(0, channel.ChannelID));
    page.Assign("name", EscapeHtml(0, channel.Name));
  }
  // The timer's own actions are preselected, not the viewer's defaults.
  FillActionLists(page, timer->RecordAction(), timer->AfterAction());
}

void BlankForm(portico::PageContext& context) {
  PageTemplate& page = context.page;
  if (!context.ViewerConnected()) return;
  page.Assign("activeja", "checked");
  page.Assign("referer", RequestReferer(context));
  page.Assign("timer_add", "timer_add");
  page.Assign("source", "timer_add");
  // Read once, so start and end show the same minute.
  const double now = platform::Now();
  AssignDayAndTimes(page, now, now);
  page.Assign("timer_do", "true");
  const TimerDefaults defaults = TimerDefaults::Read(*context.viewer);
  if (defaults.disableAV) page.Assign("diableAV", "checked");
  FillPositionList(page, viewer::SelectedChannels(context.settings.UseFav), -1);
  FillActionLists(page, defaults.recordAction, defaults.afterAction);
}

}  // namespace

portico::PageResult TimerEditorPage(portico::PageContext& context) {
  if (!context.IsAdministrator()) return portico::PageResult::RedirectTo("timer_list.html?aktion=timer_list");
  // The order decides when several parameters are present: "channel" wins over "id", and "id" over
  // "do". With none of them the template gets no values from here.
  if (context.query.Has("channel")) FromGuideProgramme(context);
  else if (context.query.Has("id")) ExistingTimer(context);
  else if (context.query.Has("do")) BlankForm(context);
  return portico::PageResult::Filled();
}

}  // namespace pages
