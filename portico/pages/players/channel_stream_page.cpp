/*
 * Answers a player's request for one channel's stream: it reads the position from the path, finds
 * that channel in the PlayerChannels list, switches the viewer to it if needed and joins the
 * player to the hub. The handler holds the hub only weakly, so once the hub has gone a well-formed
 * request gets the same 503 as with no viewer.
 */
#include "portico/pages/players/channel_stream_page.h"

#include <charconv>

#include "portico/pages/players/channel_stream_hub.h"
#include "portico/pages/players/player_channels.h"
#include "portico/pages/players/player_paths.h"
#include "portico/pages/query_values.h"
#include "portico/viewer/channel_list.h"
#include "viewer-contract/viewer_interfaces.h"

namespace portico {
namespace {

// The position in "/live/channel/<position>.ts"; -1 when the path is not of that form.
int32_t PositionInPath(std::string_view lowerPath) {
  if (lowerPath.substr(0, kChannelStreamPrefix.size()) != kChannelStreamPrefix) return -1;
  std::string_view rest = lowerPath.substr(kChannelStreamPrefix.size());
  // Four characters are the least that leave a digit before ".ts".
  if (rest.size() < 4 || rest.substr(rest.size() - 3) != ".ts") return -1;
  rest.remove_suffix(3);
  int32_t position = -1;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), position);
  // Parsing stops at the first character that is no digit, so "12x" fails the end check; a minus
  // sign is accepted, so "-5" has to be refused by its value.
  if (ec != std::errc() || end != rest.data() + rest.size() || position < 0) return -1;
  return position;
}

}  // namespace

PageHandler ChannelStreamPage(std::weak_ptr<ChannelStreamHub> weakHub) {
  return [weakHub](PageContext& context) {
    auto hub = weakHub.lock();
    const int32_t position = PositionInPath(LowerAscii(PercentDecode(context.request.path, false)));
    if (position < 0) return PageResult::NotFound();
    if (!context.ViewerConnected() || !hub)
      return PageResult::TextAnswer("The viewer is not running.\n", "text/plain; charset=utf-8", {},
                                    "503 Service Unavailable");
    viewer::Channel* wanted = nullptr;
    for (const PlayerChannel& shown : PlayerChannels(context.settings, context.viewer))
      if (shown.position == position) wanted = shown.channel;
    if (wanted == nullptr) return PageResult::NotFound();
    // Tuned only when it is another channel: a second player of the same channel must not
    // interrupt the first.
    viewer::ITelarion& telarion = *context.viewer;
    const int32_t found = telarion.ChannelStore().FindChannel(wanted->ChannelID);
    if (found >= 0 && telarion.GetCurrentChannel() != found) telarion.SetCurrentChannel(found);
    // A HEAD request gets the same type and caching header without joining, so it opens no
    // connection to the plug-in.
    if (context.request.method == "HEAD")
      return PageResult::TextAnswer({}, "video/mp2t", "Cache-Control: no-store\r\n");
    return PageResult::Streaming(hub->Join(wanted->ServiceID), "video/mp2t", "Cache-Control: no-store\r\n");
  };
}

}  // namespace portico
