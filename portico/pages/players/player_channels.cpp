/*
 * Builds the list of offered channels by walking the list in use and keeping what the TV and radio
 * switches let through.
 */
#include "portico/pages/players/player_channels.h"

#include "portico/viewer/channel_list.h"

namespace portico {

std::vector<PlayerChannel> PlayerChannels(const WebSettings& settings, viewer::ITelarion* telarion) {
  if (viewer::AllChannels().empty() && telarion != nullptr) {
    viewer::LoadChannels(*telarion);
    viewer::LoadFavourites(*telarion);
  }
  std::vector<PlayerChannel> shown;
  viewer::ChannelList& list = viewer::SelectedChannels(settings.UseFav);
  for (int32_t i = 0; i < list.Count(); ++i) {
    // The position counts hidden channels too: with radio off, a list of TV, radio, TV gives 0 and
    // 2.
    viewer::Channel* channel = list[static_cast<size_t>(i)];
    if (channel->IsTV() ? settings.ShowTV : settings.ShowRadio) shown.push_back({i, channel});
  }
  return shown;
}

}  // namespace portico
