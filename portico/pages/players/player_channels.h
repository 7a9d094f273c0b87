#pragma once
// The channels media players are offered: the list in use (favourites when UseFav), TV while
// ShowTV and radio while ShowRadio are on, in the list's order. The playlist, the guide export
// and the channel streams all take their channels from here, so their positions agree.

#include <cstdint>
#include <vector>

#include "portico/pages/web_settings.h"

namespace viewer {
class ITelarion;
struct Channel;
}  // namespace viewer

namespace portico {

struct PlayerChannel {
  int32_t position;          // in the list in use: what a channel stream's URL names
  viewer::Channel* channel;  // owned by the channel list
};

// Loads the channel list from `viewer` first when it is still empty.
std::vector<PlayerChannel> PlayerChannels(const WebSettings& settings, viewer::ITelarion* viewer);

}  // namespace portico
