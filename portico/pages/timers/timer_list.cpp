/*
 * Shows the viewer's timers as a sorted list and deletes one on request. The list is built from a
 * single array: each of its rows becomes a TimerRow, is inserted at its sorted place, and is then
 * written to the page as template blocks. Deletion goes through the timer store instead, looking
 * the timer up by the ID that the list put in its link, and ends with a redirect back to the list.
 */
#include "portico/pages/timers/timer_list.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/regional.h"
#include "portico/pages/html_escape.h"
#include "portico/pages/timers/timer_form.h"
#include "portico/template/page_template.h"
#include "viewer-contract/viewer_interfaces.h"

namespace pages {
namespace {

constexpr const char* kTimerListUrl = "timer_list.html?aktion=timer_list";

// One row of the viewer's timer array, for this page only.
struct TimerRow {
  int64_t id = 0;
  bool enabled = false;
  double date = 0;
  double startTime = 0;
  double endTime = 0;
  std::string description;
  std::string channelName;
  bool recording = false;
  std::string key;  // the decimal text of date + start: the list's order

  static TimerRow From(const viewer::ViewerRow& row) {
    // A row shorter than expected yields a default value instead of a read past its end. kMissing
    // is static because the lambda returns a reference, which must outlive the call.
    auto cell = [&](size_t column) -> const viewer::ViewerValue& {
      static const viewer::ViewerValue kMissing;
      return column < row.size() ? row[column] : kMissing;
    };
    TimerRow t;
    t.description = viewer::ValueAsText(cell(0));
    t.channelName = viewer::ValueAsText(cell(2));
    t.id = viewer::ValueAsInt(cell(4));
    t.date = viewer::ValueAsReal(cell(5));
    t.startTime = viewer::ValueAsReal(cell(6));
    t.endTime = viewer::ValueAsReal(cell(7));
    t.enabled = viewer::ValueAsBool(cell(8));
    t.recording = viewer::ValueAsBool(cell(11));
    t.key = platform::FloatToText(t.date + t.startTime);
    return t;
  }
};

// Folds only A to Z, so the order does not depend on the locale. The insertion below searches with
// this same comparison, which is what keeps `timers` sorted after each row.
bool KeyLess(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) < lower(y);
  });
}

}  // namespace

portico::PageResult TimerListPage(portico::PageContext& context) {
  if (!context.ViewerConnected()) return portico::PageResult::Filled();
  const viewer::ViewerArray rows = context.viewer->TimerStore().GetTimerArray();

  // Sorted by key; a row goes before the rows with an equal key that came earlier.
  std::vector<TimerRow> timers;
  timers.reserve(rows.size());
  for (const auto& row : rows) {
    TimerRow t = TimerRow::From(row);
    auto at = std::lower_bound(timers.begin(), timers.end(), t.key,
                               [](const TimerRow& x, const std::string& key) { return KeyLess(x.key, key); });
    timers.insert(at, std::move(t));
  }

  portico::PageTemplate& page = context.page;
  const bool admin = context.IsAdministrator();
  for (size_t i = 0; i < timers.size(); ++i) {
    const TimerRow& t = timers[i];
    const std::string id = std::to_string(t.id);
    page.NewBlock("timerloop");
    // Channel names and descriptions are free text, so they are escaped to keep a character such
    // as < from acting as markup.
    page.Assign("cdesc", portico::EscapeHtml(0, t.channelName));
    page.Assign("dor", platform::FormatDateTime("ddd dd.mm", t.date));
    page.Assign("start", platform::FormatDateTime("t - ", t.startTime) + platform::FormatDateTime("t", t.endTime));
    page.Assign("title", portico::EscapeHtml(0, t.description));
    page.Assign("id", id);
    if (admin) {
      page.NewBlock("withrights");
      page.Assign("modurl", "timer_new.html?aktion=timer_new&id=" + id);
      page.Assign("delurl", "timer_list.html?aktion=timer_delete&id=" + id);
    }
    page.NewBlock(i % 2 == 0 ? "even" : "uneven");
    page.NewBlock(t.enabled ? "activated" : "deactivated");
    if (t.recording) page.NewBlock("recording");
  }
  return portico::PageResult::Filled();
}

portico::PageResult TimerDeletePage(portico::PageContext& context) {
  if (context.IsAdministrator()) {
    const int64_t id = context.query.Int64Or("id", -1);
    if (context.ViewerConnected() && id > -1) {
      viewer::ITimerStore& store = context.viewer->TimerStore();
      int32_t index = -1;
      // Delete takes a position in the store, not an ID, so FindTimer supplies the index just
      // before the call.
      if (FindTimer(store, id, &index)) store.Delete(index);
    }
  }
  // The answer is the same whether or not a timer was deleted, and reloading the list afterwards
  // does not repeat the deletion.
  return portico::PageResult::RedirectTo(kTimerListUrl);
}

}  // namespace pages
