#include "portico/pages/players/guide_export.h"

#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "platform/datetime.h"
#include "portico/pages/guide/guide_entry_row.h"
#include "portico/pages/language.h"
#include "portico/pages/players/player_channels.h"
#include "portico/pages/players/player_links.h"
#include "portico/pages/players/xml_text.h"
#include "portico/viewer/channel_list.h"
#include "portico/viewer/viewer_session.h"
#include "viewer-contract/viewer_interfaces.h"

namespace portico {
namespace {

struct ExportedChannel {
  std::string id;  // the guide key in decimal, as the playlist's tvg-id
  int64_t storeKey;
  std::string name;
  std::string logoUrl;
};

// XMLTV's time: "YYYYMMDDhhmmss +0000", in UTC so no zone rule has to be written.
void AppendXmltvTime(std::string& out, platform::DateTime value) {
  const std::time_t t = std::chrono::system_clock::to_time_t(platform::SystemTimeFromDateTime(value));
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d%H%M%S +0000", &utc);
  out += text;
}

void AppendElement(std::string& out, std::string_view name, std::string_view text) {
  // The XMLTV DTD wants no empty text elements: an empty one is left out.
  if (text.empty()) return;
  out += "    <";
  out += name;
  out += '>';
  AppendXmlText(out, text);
  out += "</";
  out += name;
  out += ">\n";
}

class GuideExportBody final : public StreamingBody {
 public:
  GuideExportBody(viewer::ITelarion* telarion, std::vector<ExportedChannel> channels)
      : viewer_(telarion), channels_(std::move(channels)) {}

  void Next(std::function<void(std::string_view)> deliver) override {
    piece_.clear();
    // A channel without programmes gives nothing: go on to the next, since empty bytes end the answer.
    while (piece_.empty() && stage_ <= channels_.size() + 1) {
      if (stage_ == 0) {
        WriteHead();
      } else if (stage_ <= channels_.size()) {
        // The viewer may have gone since the last piece: the export ends short then.
        if (!viewer::ViewerSession::Connected() || viewer::ViewerSession::Viewer() != viewer_) {
          stage_ = channels_.size() + 2;
          break;
        }
        WriteProgrammes(channels_[stage_ - 1]);
      } else {
        piece_ = "</tv>\n";
      }
      ++stage_;
    }
    deliver(piece_);
  }

 private:
  void WriteHead() {
    piece_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE tv SYSTEM \"xmltv.dtd\">\n"
             "<tv generator-info-name=\"Portico\">\n";
    for (const ExportedChannel& c : channels_) {
      piece_ += "  <channel id=\"" + c.id + "\">\n";
      AppendElement(piece_, "display-name", c.name.empty() ? c.id : c.name);
      if (!c.logoUrl.empty()) {
        piece_ += "    <icon src=\"";
        AppendXmlText(piece_, c.logoUrl);
        piece_ += "\"/>\n";
      }
      piece_ += "  </channel>\n";
    }
  }

  void WriteProgrammes(const ExportedChannel& c) {
    viewer::ViewerArray rows = viewer_->GuideStore().GetEventArray(c.storeKey, 0, 0);
    for (auto& row : rows) {
      const pages::GuideEntry entry = pages::GuideEntry::FromRow(std::move(row));
      if (entry.title.empty()) continue;  // a programme must have a title
      piece_ += "  <programme start=\"";
      AppendXmltvTime(piece_, entry.start);
      piece_ += "\" stop=\"";
      AppendXmltvTime(piece_, entry.start + entry.duration);
      piece_ += "\" channel=\"" + c.id + "\">\n";
      AppendElement(piece_, "title", entry.title);
      AppendElement(piece_, "sub-title", entry.shortText);
      AppendElement(piece_, "desc", entry.description);
      if (entry.content > 0) AppendElement(piece_, "category", GenreName(entry.content));
      piece_ += "  </programme>\n";
    }
  }

  viewer::ITelarion* viewer_;
  std::vector<ExportedChannel> channels_;
  size_t stage_ = 0;  // 0: head and channels; 1..n: a channel's programmes; n+1: the end
  std::string piece_;
};

}  // namespace

PageResult GuideExport(PageContext& context) {
  if (!context.ViewerConnected())
    return PageResult::TextAnswer("The viewer is not running.\n", "text/plain; charset=utf-8", {},
                                  "503 Service Unavailable");
  const std::string base = ServerBaseUrl(context);
  std::vector<ExportedChannel> channels;
  std::set<uint64_t> seen;
  for (const PlayerChannel& shown : PlayerChannels(context.settings, context.viewer)) {
    viewer::Channel& channel = *shown.channel;
    if (!seen.insert(channel.GuideKey()).second) continue;  // one channel element per guide key
    const std::string& logo = viewer::ChannelLogo(channel);
    channels.push_back({channel.EPGID, channel.ChannelKey(), channel.Name,
                        logo.empty() ? std::string() : base + "/logos/" + pages::UrlEncodeName(logo)});
  }
  return PageResult::Streaming(std::make_shared<GuideExportBody>(context.viewer, std::move(channels)),
                               "application/xml; charset=utf-8", "Cache-Control: no-store\r\n");
}

}  // namespace portico
