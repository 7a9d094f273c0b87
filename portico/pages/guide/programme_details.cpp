/*
 * Fills the details page from one of two sources, chosen by which parameter the request carries. A
 * guide entry is looked up by channel position and moment, a recording by scanning the recording
 * store for its identifier. Both paths assign the same date, time, title and text variables, so
 * one template serves them. Input that is missing or finds nothing leaves the variables concerned
 * unassigned, and the page still counts as filled.
 */
#include "portico/pages/guide/programme_details.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/regional.h"
#include "portico/pages/html_escape.h"
#include "portico/pages/language.h"
#include "portico/pages/guide/guide_entry_row.h"
#include "portico/template/page_template.h"
#include "portico/viewer/channel_list.h"

namespace pages {
namespace {

using portico::EscapeHtml;

void GuideEntryBranch(portico::PageContext& context) {
  portico::PageTemplate& page = context.page;
  const int64_t position = context.query.Int64Or("channel", -1);
  // Rejects a missing or unreadable position as well as one that would not survive the narrowing
  // to 32 bits below.
  if (position < 0 || position > INT32_MAX) return;
  const int32_t n = static_cast<int32_t>(position);
  viewer::Channel& channel = viewer::ChannelAt(viewer::SelectedChannels(context.settings.UseFav), n);
  page.Assign("channel_name", EscapeHtml(0, channel.Name));
  page.Assign("channellogo", UrlEncodeName(viewer::ChannelLogo(channel)));
  // Name and logo come from the channel list, so they are shown even when the viewer is not
  // connected; the rest needs it.
  if (!context.ViewerConnected()) return;

  const std::optional<std::string> timeText = context.query.Value("time");
  double t = -1;
  // A missing time, an unreadable one and a negative one all end up below zero and skip the
  // lookup.
  if (timeText) t = platform::TextToFloat(*timeText).value_or(-1);

  if (t >= 0) {
    // Start and end of the span asked for are the same moment; if several entries come back, the
    // first is shown.
    auto found = context.viewer->GuideStore().FindEvents(channel.ServiceID, channel.TransportStreamID, t, t);
    if (found->Count() > 0) {
      const auto entry = found->Item(0);
      const int32_t charset = entry->Charset();
      page.Assign("date", " | " + platform::FormatLongDate(entry->Time()));
      page.Assign("start", platform::FormatShortTime(entry->Time()) + " - ");
      page.Assign("stop", platform::FormatShortTime(entry->EndTime()));
      page.Assign("title", EscapeHtml(charset, entry->Title()));
      page.Assign("subtitle", EscapeHtml(charset, entry->Subtitle()));
      const std::string& genre = portico::GenreName(entry->Content());
      if (!genre.empty()) page.Assign("genre", "(" + EscapeHtml(charset, genre) + ")");
      page.Assign("text", EscapeHtml(charset, entry->Description()));
      page.Assign("streamurl", "streamconfig2.html?aktion=streamconfig2&chid=" + std::to_string(n));

      if (context.IsAdministrator()) {
        page.NewBlock("withrights");
        // Dereferencing is valid here because t can only be 0 or more when timeText held a value.
        // The links carry the request's own text, not the parsed number written out again.
        const std::string time = UrlEncodeName(*timeText);
        if (context.settings.ShowRecWin) {
          page.Assign("doclose", ";window.close();");
          page.Assign("recurl", "timer_new.html?aktion=timer_new&channel=" + std::to_string(n) + "&time=" + time +
                                    "&referer=" + UrlEncodeName(context.query.Text("referer")) +
                                    "&silent=1");
        } else {
          page.Assign("recurl", "timer_add.html?aktion=timer_add&channel=" + std::to_string(n) + "&time=" + time +
                                    "&silent=1");
        }
      }
    }
  }
  // Outside the lookup, so an administrator gets the switch link even when no entry was found.
  if (context.IsAdministrator()) page.Assign("switchurl", "index.html?switch=" + std::to_string(n));
}

void RecordingBranch(portico::PageContext& context) {
  portico::PageTemplate& page = context.page;
  const int64_t id = context.query.Int64Or("recID", -1);
  if (id < 0 || !context.ViewerConnected()) return;
  viewer::IRecordingStore& store = context.viewer->RecordingStore();
  const int32_t count = store.Count();
  for (int32_t i = 0; i < count; ++i) {
    const auto recording = store.Item(i);
    if (recording->ID() != id) continue;
    const double start = recording->StartTime();
    page.Assign("date", " | " + platform::FormatLongDate(start));
    page.Assign("start", platform::FormatShortTime(start) + " - ");
    // The duration is added to the start as it is, so both must be in the same unit.
    page.Assign("stop", platform::FormatShortTime(start + recording->Duration()));
    page.Assign("title", EscapeHtml(0, recording->Title()));
    page.Assign("text", EscapeHtml(0, recording->Description()));
    page.Assign("channel_name", EscapeHtml(0, recording->Channel()));
    page.Assign("streamurl", "streamconfig2.html?aktion=streamconfig2&recid=" + std::to_string(id));
    return;
  }
}

}  // namespace

portico::PageResult ProgrammeDetailsPage(portico::PageContext& context) {
  // A request with both parameters is treated as a guide entry; an unusable channel does not fall
  // back to the recording.
  if (context.query.Has("channel")) {
    GuideEntryBranch(context);
  } else if (context.query.Has("recID")) {
    RecordingBranch(context);
  }
  return portico::PageResult::Filled();
}

}  // namespace pages
