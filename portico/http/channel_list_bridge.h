#pragma once
// What the routing needs from the program's channel list: the channel ID text of a position in
// the selected list (favourites or all channels), and the rebuild of the logo table.

#include <cstdint>
#include <string>

namespace portico {

// Throws std::out_of_range for a position outside the list.
std::string SelectedChannelID(bool useFav, int32_t position);
// Rebuilds the logo table from folder + "/Logos/" and the default logo.
void RebuildLogoTable(const std::string& folder);

}  // namespace portico
