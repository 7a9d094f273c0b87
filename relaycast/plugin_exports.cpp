// The entry points the host finds by name, and the packet callback it is given.
#include <mutex>

#include "relaycast/ts_relay_writer.h"
#include "relaycast/host_abi.h"
#include "relaycast/plugin_state.h"

#define RELAYCAST_EXPORT extern "C" __attribute__((visibility("default")))

namespace relaycast {

PluginState& Plugin() {
  // Lives until the library is unloaded; a writer still running then is destroyed with it.
  static PluginState state;
  return state;
}

namespace {

// Destroys the writer outside the lock, so the socket thread and the receiver window,
// which take the lock themselves, can finish.
void DestroyWriter(PluginState& plugin) {
  std::unique_ptr<TsRelayWriter> writer;
  {
    std::lock_guard lock(plugin.Serial);
    writer = std::move(plugin.Writer);
    if (writer) writer->Shutdown();
  }
  writer.reset();
}

struct WriterReaper {
  WriterReaper() { Plugin(); }  // the state is made first, so it is still there when this goes
  ~WriterReaper() { DestroyWriter(Plugin()); }
} reaper;

}  // namespace
}  // namespace relaycast

using relaycast::Plugin;

RELAYCAST_EXPORT uint8_t PacketCallback(const uint8_t* packet) {
  auto& plugin = Plugin();
  std::lock_guard lock(plugin.Serial);
  if (plugin.Writer && packet) plugin.Writer->HandlePacket(packet, 188);
  return 1;
}

RELAYCAST_EXPORT const char* PluginName() { return "Relaycaster"; }
RELAYCAST_EXPORT const char* Version() { return "1.0.0"; }
RELAYCAST_EXPORT const char* LibTyp() { return "Plugin"; }
RELAYCAST_EXPORT const char* Copyright() { return "Relaycast streaming plug-in, by the Telarion web interface developers"; }

RELAYCAST_EXPORT void SetMenuHandle(uintptr_t) {}

RELAYCAST_EXPORT void SetAppHandle(uintptr_t window, uint32_t) {
  auto& plugin = Plugin();
  std::lock_guard lock(plugin.Serial);
  plugin.Callback = &PacketCallback;
  plugin.SetAppHandle(window);
}

RELAYCAST_EXPORT int32_t EventMsg(int32_t code, void* data) {
  auto& plugin = Plugin();
  switch (code) {
    case RELAYCAST_EVENT_START: {
      std::unique_ptr<relaycast::TsRelayWriter> previous;
      {
        std::lock_guard lock(plugin.Serial);
        plugin.Callback = &PacketCallback;
        // A second start replaces the running writer.
        previous = std::move(plugin.Writer);
        if (previous) previous->Shutdown();
        plugin.Writer = std::make_unique<relaycast::TsRelayWriter>(plugin);
      }
      break;
    }
    case RELAYCAST_EVENT_STOP:
      relaycast::DestroyWriter(plugin);
      break;
    case RELAYCAST_EVENT_UNTUNE: {
      std::lock_guard lock(plugin.Serial);
      if (plugin.Writer && plugin.Writer->Active()) plugin.RemovePidFilters(8191);
      break;
    }
    case RELAYCAST_EVENT_TUNE: {
      if (!data) break;
      std::lock_guard lock(plugin.Serial);
      plugin.CurrentTuner = relaycast::TunerRecord::CopyFrom(data);
      if (plugin.Writer) plugin.Writer->Retune(plugin.CurrentTuner);
      break;
    }
    default:
      break;
  }
  return 0;
}
