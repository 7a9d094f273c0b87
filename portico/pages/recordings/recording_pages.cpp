/*
 * Fills the recordings list and carries out the actions started from it. The list page hands the
 * requested sort order to the viewer's store, reads it back for its links and writes one template
 * block per recording. Delete, refresh and clean-up fill no template: they act and then redirect
 * to the list, so reloading the page that follows does not repeat the action. Each handler sends a
 * user without administrator rights to the programme guide.
 */
#include "portico/pages/recordings/recording_pages.h"

#include <string>

#include "platform/regional.h"
#include "portico/pages/guide/guide_entry_row.h"
#include "portico/pages/html_escape.h"
#include "portico/pages/viewer_commands.h"
#include "portico/template/page_template.h"
#include "viewer-contract/viewer_interfaces.h"

namespace pages {
namespace {

constexpr const char* kGuestPage = "epg_list.html?aktion=epg_list";
constexpr const char* kDefaultOrder = "Time desc";
// The viewer's commands for its recordings database.
constexpr int32_t kRefreshRecordings = 8260;
constexpr int32_t kCleanUpRecordings = 8261;

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The part of a path after its last folder separator ("/" or "\").
std::string FileNameOf(const std::string& path) {
  // Both separators count: "C:\rec\a.ts" gives "a.ts", and a path that ends in a separator gives
  // an empty name.
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

portico::PageResult RunRecordingCommand(portico::PageContext& context, int32_t command) {
  if (!context.IsAdministrator()) return portico::PageResult::RedirectTo(kGuestPage);
  portico::RunViewerCommand(context.viewer, command);
  std::string order = context.query.Text("sort");
  // An empty order is replaced before the link is built, so the list is always asked for by a
  // definite order.
  if (order.empty()) order = kDefaultOrder;
  return portico::PageResult::RedirectTo("rec_list.html?aktion=rec_list&sort=" + UrlEncodeName(order));
}

}  // namespace

SortLinks SortLinksFor(std::string_view order) {
  const bool descending = Contains(order, "desc");
  std::string timeSuffix = " desc", channelSuffix = " asc", titleSuffix = " asc";
  // Taken from the order in use and given to one column only. "Time desc" therefore yields "Time
  // asc", "Channel asc, Time asc" and "Title asc, Time asc".
  const char* reversed = descending ? " asc" : " desc";
  // Channel and Title must be tested before Time, because their orders also contain "Time" as the
  // second key. With Time first, "Channel asc, Time asc" would reverse the date link instead of
  // the channel link.
  if (Contains(order, "Channel")) channelSuffix = reversed;
  else if (Contains(order, "Title")) titleSuffix = reversed;
  else if (Contains(order, "Time")) timeSuffix = reversed;
  return {"Time" + timeSuffix, "Channel" + channelSuffix + ", Time asc", "Title" + titleSuffix + ", Time asc"};
}

portico::PageResult RecordingListPage(portico::PageContext& context) {
  if (!context.ViewerConnected()) return portico::PageResult::Filled();
  if (!context.IsAdministrator()) return portico::PageResult::RedirectTo(kGuestPage);
  viewer::IRecordingStore& store = context.viewer->RecordingStore();
  const std::optional<std::string> sort = context.query.Value("sort");
  const std::string order = sort ? *sort : kDefaultOrder;
  // Set before Count and Item are used, as the rows below are fetched by position.
  store.SetSortOrder(order);
  const std::string newText = context.language.Text("lngnew");

  portico::PageTemplate& page = context.page;
  // Read back from the store instead of reusing the request's text, so the row and command links
  // carry the order the store reports. It is encoded because an order holds blanks and commas.
  const std::string current = UrlEncodeName(store.GetSortOrder());
  page.Assign("linkrefresh", "rec_list.html?aktion=rec_refresh&sort=" + current);
  page.Assign("linkcleanup", "rec_list.html?aktion=rec_cleanup&sort=" + current);
  const SortLinks links = SortLinksFor(order);
  page.Assign("dsort", UrlEncodeName(links.dsort));
  page.Assign("csort", UrlEncodeName(links.csort));
  page.Assign("tsort", UrlEncodeName(links.tsort));

  const int32_t count = store.Count();
  for (int32_t i = 0; i < count; ++i) {
    const auto x = store.Item(i);
    page.NewBlock("chanloop");
    page.Assign("date", platform::FormatDateTime("dd.mm. - hh:nn", x->StartTime()));
    // Assigned for every row: unassigned, the row would show the page-wide language text
    // of the same name and mark every recording as new.
    page.Assign("lngnew", x->PlayCount() == 0 ? newText : std::string());
    page.Assign("channel", portico::EscapeHtml(0, x->Channel()));
    std::string name = x->Title();
    // A recording without a title would leave an empty name in the list, so its file name stands
    // in.
    if (name.empty()) name = FileNameOf(x->Filename());
    page.Assign("name", portico::EscapeHtml(0, name));
    const std::string id = std::to_string(x->ID());
    page.Assign("infurl", "epg_details.html?aktion=epg_details&recID=" + id);
    page.Assign("streamurl", "streamconfig2.html?aktion=streamconfig2&recid=" + id);
    page.Assign("delurl", "rec_list.html?aktion=rec_delete&recID=" + id + "&sort=" + current);
    page.Assign("id", id);
    // Opened last, after the row's values are assigned; the first row (i = 0) is "even".
    page.NewBlock(i % 2 == 0 ? "even" : "uneven");
  }
  return portico::PageResult::Filled();
}

portico::PageResult RecordingDeletePage(portico::PageContext& context) {
  if (!context.IsAdministrator()) return portico::PageResult::RedirectTo(kGuestPage);
  const int64_t id = context.query.Int64Or("recid", -1);
  // 0 is a valid ID. The default of -1 skips the deletion, and the redirect follows either way.
  if (context.ViewerConnected() && id >= 0) context.viewer->RecordingStore().Delete(id);
  return portico::PageResult::RedirectTo("rec_list.html?aktion=rec_list");
}

portico::PageResult RecordingRefreshPage(portico::PageContext& context) {
  return RunRecordingCommand(context, kRefreshRecordings);
}

portico::PageResult RecordingCleanupPage(portico::PageContext& context) {
  return RunRecordingCommand(context, kCleanUpRecordings);
}

}  // namespace pages
