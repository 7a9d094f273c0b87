// A plug-in for the host tests. It asks for PID 0x100 whenever it is told of a service and
// counts the packets it gets: those of the service it was last told of, and stale ones of
// any other (the test streams carry their service ID in the first payload byte).
#include <atomic>
#include <chrono>
#include <thread>

#include "relaycast/host_abi.h"

#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

RelaycastHostWindow* host = nullptr;
std::atomic<int> told{0};
std::atomic<int> current{0};
std::atomic<int> stale{0};

uint8_t OnPacket(const uint8_t* packet) {
  if (packet[4] == told)
    ++current;
  else
    ++stale;
  return 1;
}

void Request(uintptr_t wparam, uint16_t pid) {
  RelaycastFilterRequest request{pid, &OnPacket, 0, 0};
  host->SendMessage(host, RELAYCAST_HOST_MESSAGE, wparam, reinterpret_cast<intptr_t>(&request));
}

}  // namespace

PROBE_EXPORT const char* PluginName() { return "Probe"; }
PROBE_EXPORT const char* Version() { return "1"; }
PROBE_EXPORT const char* LibTyp() { return "Plugin"; }
PROBE_EXPORT void SetMenuHandle(uintptr_t) {}
PROBE_EXPORT void SetAppHandle(uintptr_t window, uint32_t) { host = reinterpret_cast<RelaycastHostWindow*>(window); }

PROBE_EXPORT int32_t EventMsg(int32_t code, void* data) {
  if (code != RELAYCAST_EVENT_TUNE || !data || !host) return 0;
  const auto* record = static_cast<const uint8_t*>(data);
  told = record[48] | (record[49] << 8);
  Request(RELAYCAST_HOST_REMOVE_FILTERS, 8191);
  Request(RELAYCAST_HOST_ADD_FILTER, 0x100);
  // Retuning takes a while; the host must not go on with the old stream meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return 0;
}

// Packets of the service last told of, and of any other since then.
PROBE_EXPORT void ProbeCounts(int* of_current, int* of_other) {
  *of_current = current;
  *of_other = stale;
}
