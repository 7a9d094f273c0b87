/*
 * Passes channel changes and commands on to the viewer, and ignores them when there is none.
 */
#include "portico/pages/viewer_commands.h"

#include "portico/viewer/channel_list.h"
#include "viewer-contract/viewer_interfaces.h"

namespace portico {

void SwitchChannel(viewer::ITelarion* v, bool useFav, int32_t position) {
  if (v == nullptr || position < 0) return;
  const viewer::Channel& channel = viewer::ChannelAt(viewer::SelectedChannels(useFav), position);
  // A position in the selected list need not match the viewer's own, so it is translated through
  // the channel ID; an ID not found changes nothing.
  const int32_t found = v->ChannelStore().FindChannel(channel.ChannelID);
  if (found >= 0) v->SetCurrentChannel(found);
}

void RunViewerCommand(viewer::ITelarion* v, int32_t command) {
  if (v != nullptr) v->SendCommand(command);
}

void SelectViewerChannel(viewer::ITelarion* v, int32_t position) {
  if (v != nullptr && position >= 0) v->SetCurrentChannel(position);
}

}  // namespace portico
