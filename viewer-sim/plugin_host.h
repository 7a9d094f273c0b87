#pragma once
// The viewer's plug-in host: loads the plug-ins named on the command line (a file, or a
// folder whose .so files are all loaded), answers their requests through its window,
// tells them of start, every channel change and stop, and feeds them packets of the
// current channel's transport stream file.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "relaycast/host_abi.h"
#include "relaycast/tuner_record.h"
#include "viewer-sim/channel_observer.h"
#include "viewer-sim/ts_packet_source.h"

namespace sim {

// The tuner record the host hands over for a channel: the fixture's values, corrected by
// what the channel's transport stream file carries.
relaycast::TunerRecord MakeTunerRecord(const SimChannel& channel);

class PluginHost : public ChannelObserver {
 public:
  // The answer to the check request; plug-ins need more than 769.
  static constexpr intptr_t kCheckAnswer = 1000;

  PluginHost(const std::vector<std::filesystem::path>& plugins, bool fast);
  ~PluginHost() override;

  size_t PluginCount() const { return plugins_.size(); }

  void OnStart(const SimChannel* current) override;
  void OnChannelChange(const SimChannel& channel) override;
  void OnStop() override;

 private:
  struct Plugin;
  struct HostWindow {
    RelaycastHostWindow abi;
    PluginHost* host;
  };
  static intptr_t SendMessage(RelaycastHostWindow* window, uint32_t message, uintptr_t wparam, intptr_t lparam);
  void Load(const std::filesystem::path& file);
  void Tune(const SimChannel& channel);

  HostWindow window_{{&PluginHost::SendMessage}, this};
  TsPacketSource source_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  bool started_ = false;
};

}  // namespace sim
