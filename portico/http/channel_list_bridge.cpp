#include "portico/http/channel_list_bridge.h"

#include <stdexcept>

namespace portico {

// The channel list module is not part of this build yet: no position names a channel, and
// there is no logo table to rebuild.
std::string SelectedChannelID(bool, int32_t position) {
  throw std::out_of_range("no channel at position " + std::to_string(position));
}

void RebuildLogoTable(const std::string&) {}

}  // namespace portico
