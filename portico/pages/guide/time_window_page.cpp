/*
 * Fills the page with the entries of one time window, channel by channel. The query's mode decides
 * the window and which choice of the form is marked. Fill then walks the selected channels, asks
 * the guide store for each one's rows in that window, opens a category block when the category
 * changes and a channel block below it, and hands the rows to FillGuideEntryRow. TimeWindowPage
 * answers with a filled page even when the viewer is not connected or a call throws.
 */
#include "portico/pages/guide/time_window_page.h"

#include <exception>
#include <string>
#include <utility>

#include "platform/datetime.h"
#include "platform/regional.h"
#include "portico/pages/guide/channel_filter.h"
#include "portico/pages/guide/guide_entry_row.h"
#include "portico/pages/guide/prepared_guide_rows.h"
#include "portico/pages/guide/time_window.h"
#include "portico/pages/html_escape.h"
#include "portico/template/page_template.h"
#include "portico/viewer/channel_list.h"

namespace pages {
namespace {

using portico::EscapeHtml;

void Fill(portico::PageContext& context) {
  portico::PageTemplate& page = context.page;
  const portico::Query& query = context.query;
  const double now = platform::Now();
  const int32_t mode = query.Int("BYTIME");
  TimeWindow window;
  switch (mode) {
    case 0:
      window = WindowFor(mode, query.Text("fromtime"), now, context.settings.Showhours);
      page.Assign("cbtoday", "checked");
      page.Assign("fromnow", platform::FormatDateTime("hh:nn", window.from));
      page.Assign("displaytype", "block");
      break;
    case 1:
      window = WindowFor(mode, {}, now, context.settings.Showhours);
      page.Assign("cbNow", "checked");
      page.Assign("displaytype", "block");
      break;
    case 2:
      window = WindowFor(mode, query.Text("time"), now, context.settings.Showhours);
      page.Assign("cbtime", "checked");
      page.Assign("now", EscapeHtml(0, query.Text("time")));
      page.Assign("displaytype", "block");
      break;
    default:
      page.Assign("displaytype", "none");
      // The text of the mode itself is read as the start time here; when it does not read as one,
      // the window starts at the present time of day.
      window = WindowFor(mode, query.Text("BYTIME"), now, context.settings.Showhours);
      page.Assign("cbtoday", "checked");
      page.Assign("fromnow", platform::FormatDateTime("hh:nn", window.from));
      break;
  }

  GuideRowContext row;
  row.linkVariable = "infurl";
  row.LookUp(page);
  row.adminRights = context.IsAdministrator();
  row.showRecWin = context.settings.ShowRecWin;
  page.AssignGlobal("showfirst", "none");
  const std::string titleSuffix = " | " + platform::FormatLongDate(platform::DateOf(now));

  viewer::IGuideStore& guide = context.viewer->GuideStore();
  viewer::ChannelList& channels = viewer::SelectedChannels(context.settings.UseFav);
  viewer::SortedInt64List seen;
  bool first = true;
  std::string previousCategory;
  for (size_t i = 0; i < channels.size(); ++i) {
    viewer::Channel& channel = *channels[i];
    if (!TakesPart(channel, context.settings.ShowTV, context.settings.ShowRadio, seen, guide)) continue;
    const viewer::SharedRows rows = guide.GetEventRows(channel.ChannelKey(), window.from, window.to);
    // Skipped before the category is looked at, so a category whose channels have no entries gets
    // no heading.
    if (rows.empty()) continue;
    // Compared with the last channel shown, so a category that comes back after another one gets a
    // second heading.
    if (channel.Category != previousCategory) {
      page.NewBlock("grouploop");
      page.Assign("groupname", EscapeHtml(0, channel.Category));
      // The first named category leaves `first` set: with "News" then "Sport", the channels of
      // "News" get "block" and from "Sport" on the global "none" holds.
      if (!previousCategory.empty()) first = false;
      previousCategory = channel.Category;
    }
    page.NewBlock("dayloop");
    if (first) page.Assign("showfirst", "block");
    page.Assign("title", EscapeHtml(0, channel.Name) + titleSuffix);
    page.Assign("channellogo", UrlEncodeName(viewer::ChannelLogo(channel)));
    // The position in the selected list, counting the skipped channels too.
    row.channelPosition = static_cast<int>(i);
    // Prepared rows are reached by First() + k, while rows[k] below counts from the start of this
    // range.
    if (const PreparedGuideRows* prepared = PreparedGuideRows::Of(rows)) {
      for (size_t k = 0; k < rows.size(); ++k)
        FillGuideEntryRow(page, prepared->Row(rows.First() + k), static_cast<int>(k), row);
      continue;
    }
    // Shared by the channel's rows: each is written to the page before the next OfRow call gets
    // `spill` again.
    GuideEntry spill;
    for (size_t k = 0; k < rows.size(); ++k)
      FillGuideEntryRow(page, GuideEntryView::OfRow(rows[k], spill), static_cast<int>(k), row);
  }
}

}  // namespace

portico::PageResult TimeWindowPage(portico::PageContext& context) {
  if (!context.ViewerConnected()) return portico::PageResult::Filled();
  try {
    Fill(context);
  } catch (const std::exception&) {
    // A failing viewer call or a template without the blocks asked for: the page goes out
    // as far as it was filled.
  }
  return portico::PageResult::Filled();
}

}  // namespace pages
