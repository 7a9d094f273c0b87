/*
 * Sends the plug-in's requests to its host through the function pointer in the host's window
 * record. SetAppHandle has to run first: its answer decides whether the filter methods send
 * anything.
 */
#include "relaycast/plugin_state.h"

#include "relaycast/ts_relay_writer.h"

namespace relaycast {

// Defined here because destroying the Writer pointer needs the complete TsRelayWriter, which the
// header only declares.
PluginState::PluginState() = default;
PluginState::~PluginState() = default;

void PluginState::SetAppHandle(uintptr_t window) {
  HostWindow = reinterpret_cast<RelaycastHostWindow*>(window);
  // Stays 0 when there is no window to ask, which leaves the host unaccepted.
  intptr_t answer = 0;
  if (HostWindow && HostWindow->SendMessage)
    answer = HostWindow->SendMessage(HostWindow, RELAYCAST_HOST_MESSAGE, RELAYCAST_HOST_CHECK, 0);
  HostAccepted = static_cast<int32_t>(answer) > RELAYCAST_HOST_CHECK_THRESHOLD;
}

void PluginState::AddPidFilter(uint16_t pid) {
  // Recorded even when no request goes out, and without a check for duplicates.
  RequestedPIDs.push_back(pid);
  if (HostAccepted) SendFilterRequest(RELAYCAST_HOST_ADD_FILTER, pid);
}

void PluginState::RemovePidFilters(uint16_t pid) {
  if (HostAccepted) SendFilterRequest(RELAYCAST_HOST_REMOVE_FILTERS, pid);
}

void PluginState::SendFilterRequest(uintptr_t wparam, uint16_t pid) {
  if (!HostWindow || !HostWindow->SendMessage) return;
  RelaycastFilterRequest request{pid, Callback, 0, 0};
  HostWindow->SendMessage(HostWindow, RELAYCAST_HOST_MESSAGE, wparam, reinterpret_cast<intptr_t>(&request));
}

}  // namespace relaycast
