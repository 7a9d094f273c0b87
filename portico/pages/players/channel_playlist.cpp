/*
 * Builds the M3U text in one pass over PlayerChannels, the list that ChannelStreamPage searches
 * too, so that a stream URL leads back to the channel it was written for. Absolute URLs start with
 * the server's base URL, and the guide and stream links end in the same token text. Names and
 * categories pass through the two helpers, which replace characters that would break the format.
 */
#include "portico/pages/players/channel_playlist.h"

#include "portico/pages/guide/guide_entry_row.h"
#include "portico/pages/players/player_channels.h"
#include "portico/pages/players/player_links.h"
#include "portico/pages/players/player_paths.h"
#include "portico/viewer/channel_list.h"

namespace portico {
namespace {

// M3U has no escaping: a quote would end the attribute and a line break the entry.
std::string AttributeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '"') out += '\'';
    else if (c == '\r' || c == '\n') out += ' ';
    else out += c;
  }
  return out;
}

// After the comma of #EXTINF the name runs to the line's end; a comma in it is fine.
std::string TitleText(std::string_view text) {
  std::string out;
  for (char c : text) out += (c == '\r' || c == '\n') ? ' ' : c;
  return out;
}

}  // namespace

PageResult ChannelPlaylist(PageContext& context) {
  if (!context.ViewerConnected())
    return PageResult::TextAnswer("The viewer is not running.\n", "text/plain; charset=utf-8", {},
                                  "503 Service Unavailable");
  const std::string base = ServerBaseUrl(context);
  const std::string token = TokenQuery(context);
  std::string m3u = "#EXTM3U url-tvg=\"" + base + std::string(kGuideExportPath) + token + "\"\n";
  for (const PlayerChannel& shown : PlayerChannels(context.settings, context.viewer)) {
    viewer::Channel& channel = *shown.channel;
    // A length of -1 is the usual M3U value for a stream with no known end.
    m3u += "#EXTINF:-1 tvg-id=\"" + channel.EPGID + "\" tvg-name=\"" + AttributeText(channel.Name) + "\"";
    const std::string& logo = viewer::ChannelLogo(channel);
    if (!logo.empty()) m3u += " tvg-logo=\"" + base + "/logos/" + pages::UrlEncodeName(logo) + "\"";
    m3u += " group-title=\"" + AttributeText(channel.Category) + "\"";
    if (!channel.IsTV()) m3u += " radio=\"true\"";
    m3u += "," + TitleText(channel.Name) + "\n";
    // The number is the channel's own position, not a count kept by this loop: position 12 gives
    // "12.ts", which PositionInPath reads back as 12.
    m3u += base + std::string(kChannelStreamPrefix) + std::to_string(shown.position) + ".ts" + token + "\n";
  }
  return PageResult::TextAnswer(std::move(m3u), "audio/x-mpegurl; charset=utf-8",
                                "Content-Disposition: inline; filename=\"channels.m3u\"\r\nCache-Control: no-store\r\n");
}

}  // namespace portico
