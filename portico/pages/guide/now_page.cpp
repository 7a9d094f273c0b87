/*
 * Shows what runs on each chosen channel at one moment, in rows of at most three cells. NowPage
 * settles the moment, opens the first `chanloop` row and walks the selected channels; those that
 * pass TakesPart and have an entry at that moment get a `dayloop` cell from FillCell. The position
 * in the links is the index in the selected list, with skipped channels counted, so it must not be
 * replaced by a count of the cells shown.
 */
#include "portico/pages/guide/now_page.h"

#include <string>
#include <utility>

#include "platform/datetime.h"
#include "platform/regional.h"
#include "portico/pages/guide/channel_filter.h"
#include "portico/pages/guide/guide_entry_row.h"
#include "portico/pages/guide/time_window.h"
#include "portico/pages/html_escape.h"
#include "portico/template/page_template.h"
#include "portico/viewer/channel_list.h"

namespace pages {
namespace {

using portico::EscapeHtml;

constexpr int kCellsPerRow = 3;

void FillCell(portico::PageContext& context, viewer::Channel& channel, int position, const GuideEntryView& entry,
              const GuideRowVariables& shown) {
  portico::PageTemplate& page = context.page;
  const int32_t cs = entry.charset;
  page.NewBlock("dayloop");
  page.Assign("proglink", channel.EPGID);
  page.Assign("progname", EscapeHtml(0, channel.Name));
  page.Assign("channellogo", UrlEncodeName(viewer::ChannelLogo(channel)));
  page.Assign("start", platform::FormatDateTime("t - ", entry.start) +
                           platform::FormatDateTime("t", entry.start + entry.duration));
  page.Assign("longdate", platform::FormatLongDate(entry.start));
  page.Assign("title", EscapeHtml(cs, entry.title));
  // Made once for both the timer link and the details link.
  const std::string parameters = EntryLinkParameters(entry, position);
  const bool admin = context.IsAdministrator();
  if (admin) page.Assign("switchurl", "index.html?switch=" + std::to_string(position));
  if (shown.subtitlelong && !entry.shortText.empty()) page.Assign("subtitlelong", EscapeHtml(cs, entry.shortText));
  if (shown.subtitle) {
    // Shortened first and escaped afterwards, so that the cut cannot fall inside an entity.
    const std::string s = ShortenedSubtitle(entry.shortText);
    if (!s.empty()) page.Assign("subtitle", EscapeHtml(cs, s));
  }
  if (shown.epgdetail && !entry.description.empty()) page.Assign("epgdetail", EscapeHtml(cs, entry.description));
  if (shown.recurl && admin) {
    if (context.settings.ShowRecWin) {
      page.Assign("doclose", ";window.close();");
      page.Assign("recurl", "timer_new.html?aktion=timer_new" + parameters + "&silent=1");
    } else {
      page.Assign("recurl", "timer_add.html?aktion=timer_add" + parameters + "&silent=1");
    }
  }
  page.Assign("infurl1", "epg_details.html?aktion=epg_details" + parameters);
}

}  // namespace

portico::PageResult NowPage(portico::PageContext& context) {
  if (!context.ViewerConnected()) return portico::PageResult::Filled();
  portico::PageTemplate& page = context.page;
  const double now = platform::Now();
  const std::optional<std::string> time = context.query.Value("time");
  // A requested time of day is put on today's date: if now is 45000.75 and the time reads as 0.5,
  // the moment is 45000.5. Without `time` it is the present.
  const double moment = time ? platform::DateOf(now) + ReadTimeOfDay(*time, now) : now;
  page.Assign("now", platform::FormatShortTime(moment));

  // From here a failure (the viewer, a template without `dayloop`) ends this request alone:
  // the routing answers it with an error, and the server goes on serving everyone else.
  page.NewBlock("chanloop");
  // Asked of `dayloop`, so GuideRowVariables::Of, which looks in `epgloop`, does not fit here.
  GuideRowVariables shown;
  shown.subtitlelong = page.BlockHasVariable("dayloop", "subtitlelong");
  shown.subtitle = page.BlockHasVariable("dayloop", "subtitle");
  shown.recurl = page.BlockHasVariable("dayloop", "recurl");
  shown.epgdetail = page.BlockHasVariable("dayloop", "epgdetail");

  viewer::IGuideStore& guide = context.viewer->GuideStore();
  viewer::ChannelList& channels = viewer::SelectedChannels(context.settings.UseFav);
  // Kept across the whole loop, so that a guide channel listed twice gets one cell.
  viewer::SortedInt64List seen;
  int cells = 0;
  for (size_t i = 0; i < channels.size(); ++i) {
    // A row closes after three cells, and before the last channel, which so starts a row of
    // its own; each closed row gets as many `epgloop` fillers as it has cells.
    if (cells == kCellsPerRow || i + 1 == channels.size()) {
      // With five channels that all have an entry, the rows hold 3, 1 and 1 cells.
      for (int f = 0; f < cells; ++f) page.NewBlock("epgloop");
      page.NewBlock("chanloop");
      cells = 0;
    }
    viewer::Channel& channel = *channels[i];
    if (!TakesPart(channel, context.settings.ShowTV, context.settings.ShowRadio, seen, guide)) continue;
    // Start and end are the same moment, and only the first row that comes back is shown.
    const viewer::SharedRows rows = guide.GetEventRows(channel.ChannelKey(), moment, moment);
    if (rows.empty()) continue;
    // The view may point into `rows` and `spill`, so both must live until FillCell returns.
    GuideEntry spill;
    FillCell(context, channel, static_cast<int>(i), GuideEntryView::OfRow(rows[0], spill), shown);
    ++cells;
  }
  return portico::PageResult::Filled();
}

}  // namespace pages
