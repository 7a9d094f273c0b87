#include "portico/pages/guide/programme_details.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/regional.h"
#include "portico/http/html_escape.h"
#include "portico/http/language.h"
#include "portico/http/query_values.h"
#include "portico/http/webserver.h"
#include "portico/pages/guide/guide_entry_row.h"
#include "portico/template/template_power.h"
#include "portico/viewer/channel_list.h"
#include "portico/viewer/viewer_session.h"

namespace pages {
namespace {

using portico::EscapeHtml;

// A decimal integer, -1 when the text is not one.
int64_t DecimalOr(const std::optional<std::string>& text, int64_t fallback) {
  if (!text) return fallback;
  std::string_view s(*text);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int64_t value = 0;
  const auto res = std::from_chars(s.data(), s.data() + s.size(), value);
  if (s.empty() || res.ec != std::errc() || res.ptr != s.data() + s.size()) return fallback;
  return value;
}

void GuideEntryBranch(portico::TRIVAzezedede& server, portico::TTemplatePower& page,
                      portico::TDVBHTTPClient& client) {
  const int64_t position = DecimalOr(portico::QueryValue(client.Params, "channel"), -1);
  if (position < 0 || position > INT32_MAX) return;
  const int32_t n = static_cast<int32_t>(position);
  viewer::TChannel& channel = viewer::ChannelAt(viewer::SelectedChannels(server.UseFav), n);
  page.Assign("channel_name", EscapeHtml(0, channel.Name));
  page.Assign("channellogo", UrlEncodeName(viewer::ChannelLogo(channel)));
  if (!viewer::ViewerSession::Connected()) return;

  const std::optional<std::string> timeText = portico::QueryValue(client.Params, "time");
  double t = -1;
  if (timeText) t = platform::TextToFloat(*timeText).value_or(-1);

  if (t >= 0) {
    auto found = viewer::ViewerSession::Viewer()->GuideStore().FindEvents(channel.ServiceID, channel.TransportStreamID, t, t);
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

      if (client.HasAdminRights()) {
        page.NewBlock("withrights");
        const std::string time = UrlEncodeName(*timeText);
        if (server.ShowRecWin) {
          page.Assign("doclose", ";window.close();");
          page.Assign("recurl", "timer_new.html?aktion=timer_new&channel=" + std::to_string(n) + "&time=" + time +
                                    "&referer=" + UrlEncodeName(portico::QueryText(client.Params, "referer")) +
                                    "&silent=1");
        } else {
          page.Assign("recurl", "timer_add.html?aktion=timer_add&channel=" + std::to_string(n) + "&time=" + time +
                                    "&silent=1");
        }
      }
    }
  }
  if (client.HasAdminRights()) page.Assign("switchurl", "index.html?switch=" + std::to_string(n));
}

void RecordingBranch(portico::TTemplatePower& page, portico::TDVBHTTPClient& client) {
  const int64_t id = DecimalOr(portico::QueryValue(client.Params, "recID"), -1);
  if (id < 0 || !viewer::ViewerSession::Connected()) return;
  viewer::IRecordingStore& store = viewer::ViewerSession::Viewer()->RecordingStore();
  const int32_t count = store.Count();
  for (int32_t i = 0; i < count; ++i) {
    const auto recording = store.Item(i);
    if (recording->ID() != id) continue;
    const double start = recording->StartTime();
    page.Assign("date", " | " + platform::FormatLongDate(start));
    page.Assign("start", platform::FormatShortTime(start) + " - ");
    page.Assign("stop", platform::FormatShortTime(start + recording->Duration()));
    page.Assign("title", EscapeHtml(0, recording->Title()));
    page.Assign("text", EscapeHtml(0, recording->Description()));
    page.Assign("channel_name", EscapeHtml(0, recording->Channel()));
    page.Assign("streamurl", "streamconfig2.html?aktion=streamconfig2&recid=" + std::to_string(id));
    return;
  }
}

}  // namespace

void ProgrammeDetailsPage(portico::TRIVAzezedede& server, portico::TTemplatePower& page,
                          portico::TDVBHTTPClient& client) {
  if (portico::QueryValue(client.Params, "channel")) {
    GuideEntryBranch(server, page, client);
  } else if (portico::QueryValue(client.Params, "recID")) {
    RecordingBranch(page, client);
  }
}

}  // namespace pages
