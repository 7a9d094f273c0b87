#include "viewer-sim/channel_observer.h"

namespace sim {

namespace {
// A function-local list, so registrations from static initialisers of other files work
// whatever order the linker chose.
std::vector<ChannelObserverFactory>& Factories() {
  static std::vector<ChannelObserverFactory> factories;
  return factories;
}
}  // namespace

bool RegisterChannelObserverFactory(ChannelObserverFactory factory) {
  Factories().push_back(std::move(factory));
  return true;
}

std::vector<std::unique_ptr<ChannelObserver>> CreateChannelObservers(const ObserverContext& context) {
  std::vector<std::unique_ptr<ChannelObserver>> out;
  for (const auto& f : Factories())
    if (auto o = f(context)) out.push_back(std::move(o));
  return out;
}

}  // namespace sim
