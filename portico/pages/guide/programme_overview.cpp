/*
 * Fills a page with a channel selector and one channel's guide entries under day headings. The
 * request's id picks the channel; without one, a key is composed from the tuner the viewer is
 * playing. The selector loop both lists the channels and turns that id into a list position, which
 * the links and entries after it rely on. Rows come from the prepared values when there are some
 * and are otherwise read one by one, both through the same lambda.
 */
#include "portico/pages/guide/programme_overview.h"

#include <charconv>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/datetime.h"
#include "platform/regional.h"
#include "portico/pages/html_escape.h"
#include "portico/pages/guide/guide_entry_row.h"
#include "portico/pages/guide/prepared_guide_rows.h"
#include "portico/template/page_template.h"
#include "portico/viewer/channel_list.h"

namespace pages {
namespace {

using portico::EscapeHtml;

// The guide key of the channel the viewer plays.
std::string CurrentGuideKeyText(viewer::ITelarion& telarion) {
  const auto tuner = telarion.CurrentState().CurrentTuner();
  // Each part is cut to its own width before widening, so a negative id cannot spill into the
  // higher bits. Service 1, transport stream 2, network 0 and tuner type 0 give 1 + 131072 + 0 +
  // 2^48 = 281474976841729.
  const uint64_t key = static_cast<uint64_t>(static_cast<uint16_t>(tuner->ServiceID())) +
                       (static_cast<uint64_t>(static_cast<uint16_t>(tuner->TransportStreamID())) << 16) +
                       (static_cast<uint64_t>(static_cast<uint16_t>(tuner->NetworkID())) << 32) +
                       (static_cast<uint64_t>(static_cast<uint8_t>(tuner->TunerType() + 1)) << 48);
  return std::to_string(key);
}

}  // namespace

portico::PageResult ProgrammeOverviewPage(portico::PageContext& context) {
  portico::PageTemplate& page = context.page;
  std::string chanId = context.query.Text("chan_id");
  if (!context.ViewerConnected()) return portico::PageResult::Filled();
  viewer::ITelarion& telarion = *context.viewer;

  if (chanId.empty() && telarion.GetCurrentChannel() != -1) chanId = CurrentGuideKeyText(telarion);

  if (viewer::AllChannels().empty()) {
    // The server answers this request before the restart closes its connection.
    context.server.RestartServer();
    if (viewer::AllChannels().empty()) return portico::PageResult::Filled();
  }

  viewer::IGuideStore& guide = telarion.GuideStore();
  viewer::ChannelList& channels = viewer::SelectedChannels(context.settings.UseFav);
  int selected = 0;
  if (!chanId.empty()) {
    // A channel id that is no number ends the request as bad input.
    const int64_t wanted = portico::RequiredInteger(chanId);
    // Only the low 32 bits are asked about; in a key composed as above they hold the service and
    // transport stream ids, 131073 in that example. On a hit, -1 tells the loop below to find the
    // channel's position; otherwise position 0 stays selected.
    if (guide.HasEvents(static_cast<int64_t>(static_cast<uint32_t>(wanted)))) selected = -1;
  }

  viewer::SortedInt64List seen;
  for (size_t i = 0; i < channels.size(); ++i) {
    viewer::Channel& channel = viewer::ChannelAt(channels, static_cast<int32_t>(i));
    if (!viewer::AddKeyIfNew(channel.GuideKey(), seen)) continue;
    if (!guide.HasEvents(channel.ChannelKey())) continue;
    page.NewBlock("chanloop");
    // The first listed channel with this id wins, since selected is no longer -1 afterwards. It is
    // a position in the whole list, not among the options offered.
    if (selected == -1 && chanId == channel.EPGID) selected = static_cast<int>(i);
    if (static_cast<int>(i) == selected) page.Assign("selected", "selected");
    page.Assign("id", channel.EPGID);
    page.Assign("name", EscapeHtml(0, channel.Name));
  }
  // The id has guide data but no listed channel carries it, for instance because it is not a
  // favourite: the first channel is shown instead.
  if (selected == -1) selected = 0;
  // A favourites list can be empty while the channel list is not: nothing to show then.
  if (static_cast<size_t>(selected) >= channels.size()) return portico::PageResult::Filled();
  viewer::Channel& shown = viewer::ChannelAt(channels, selected);

  GuideRowContext row;
  row.channelPosition = selected;
  row.linkVariable = "infurl1";
  row.LookUp(page);
  row.adminRights = context.IsAdministrator();
  row.showRecWin = context.settings.ShowRecWin;

  const std::string name = EscapeHtml(0, shown.Name);
  page.AssignGlobal("progname", name);
  page.AssignGlobal("switchurl", "index.html?switch=" + std::to_string(selected));
  page.AssignGlobal("channellogo", UrlEncodeName(viewer::ChannelLogo(shown)));

  const viewer::SharedRows rows = guide.GetEventRows(shown.ChannelKey(), platform::Now(), 0);
  const PreparedGuideRows* prepared = PreparedGuideRows::Of(rows);
  GuideEntry spill;
  int previousDay = 0;
  // A section per day, then the row.
  const auto list = [&](size_t r, double start, const auto& entry) {
    const int day = platform::DayOfMonth(start);
    if (r == 0 || day != previousDay) {
      page.NewBlock("dayloop");
      page.Assign("title", name + " | " + platform::FormatLongDate(start));
    }
    previousDay = day;
    FillGuideEntryRow(page, entry, static_cast<int>(r), row);
  };
  for (size_t r = 0; r < rows.size(); ++r) {
    if (prepared) {
      // Prepared rows are numbered by the whole table, while r counts from the first row of this
      // answer: with First() 40, r 2 is row 42.
      list(r, prepared->Start(rows.First() + r), prepared->Row(rows.First() + r));
    } else {
      const GuideEntryView entry = GuideEntryView::OfRow(rows[r], spill);
      list(r, entry.start, entry);
    }
  }
  return portico::PageResult::Filled();
}

}  // namespace pages
