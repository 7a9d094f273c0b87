#pragma once
// The plug-in-wide state (one per loaded library) and the requests it sends to its host.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "relaycast/host_abi.h"
#include "relaycast/psi_section_builder.h"
#include "relaycast/tuner_record.h"

namespace relaycast {

class TsRelayWriter;

struct PluginState {
  PluginState();
  ~PluginState();

  // Stores the host window and asks the host whether it serves plug-ins.
  void SetAppHandle(uintptr_t window);
  // Records the PID and, for an accepted host, asks it for that PID's packets.
  void AddPidFilter(uint16_t pid);
  // Asks an accepted host to stop delivering every PID requested before.
  void RemovePidFilters(uint16_t pid);

  RelaycastHostWindow* HostWindow = nullptr;
  bool HostAccepted = false;
  TunerRecord CurrentTuner;
  std::vector<uint16_t> RequestedPIDs;
  std::unique_ptr<TsRelayWriter> Writer;
  SectionBuilderShared Builder;  // PAT version step and the AC-3 switch
  RelaycastPacketCallback Callback = nullptr;

  // Serialises packet delivery against the events, the registered message and socket events.
  std::mutex Serial;

 private:
  void SendFilterRequest(uintptr_t wparam, uint16_t pid);
};

// The instance the exported entry points work on.
PluginState& Plugin();

}  // namespace relaycast
