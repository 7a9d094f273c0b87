#pragma once
// Where the viewer tells its plug-in host what it plays. The host registers a factory
// (e.g. from a static initialiser in its own source file); the viewer creates one observer
// per factory at start, and calls it on the viewer's own thread:
//   OnStart with the channel tuned at start (none when the list is empty),
//   OnChannelChange each time another channel is tuned,
//   OnStop before the viewer exits.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "viewer-sim/channel_table.h"

namespace sim {

class ChannelObserver {
 public:
  virtual ~ChannelObserver() = default;
  virtual void OnStart(const SimChannel* current) = 0;
  virtual void OnChannelChange(const SimChannel& channel) = 0;
  virtual void OnStop() = 0;
};

// What an observer may need to know about this viewer.
struct ObserverContext {
  std::vector<std::filesystem::path> plugins;  // --plugin arguments, in order
  std::filesystem::path fixtures;
  std::filesystem::path state;
  bool fast = false;  // --fast: no pacing by the stream's clock
};

using ChannelObserverFactory = std::function<std::unique_ptr<ChannelObserver>(const ObserverContext&)>;

// Returns true so it can initialise a static: `static bool r = RegisterChannelObserverFactory(...)`.
bool RegisterChannelObserverFactory(ChannelObserverFactory factory);
// Observers of every registered factory; a factory may answer none.
std::vector<std::unique_ptr<ChannelObserver>> CreateChannelObservers(const ObserverContext& context);

}  // namespace sim
