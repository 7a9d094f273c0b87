/*
 * Starts and stops broadcasts by name and counts the relays reading each one, so that a relayed
 * broadcast ends some time after its last relay closes. Each start or stop raises the name's
 * generation. A relay's end callback and the idle timer carry the generation they were opened
 * under, and a mismatch makes them leave a newer broadcast alone. The maps have no lock here, so
 * calls and io_context handlers must not overlap.
 */
#include "portico/stream/stream_service.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/window_messages.h"
#include "portico/stream/live_relay.h"

namespace portico::stream {

namespace {

// The registered message's commands (wParam).
constexpr int64_t kSetPort = 1025;
constexpr int64_t kConvertAc3 = 1026;
constexpr int64_t kSetActive = 1027;
constexpr platform::Milliseconds kMessageWait{2000};
// A relay waits this long for a broadcast that is not ready yet.
constexpr std::chrono::milliseconds kRelayConnectWait{10000};

}  // namespace

// The callbacks use weak_from_this, which needs a shared_ptr owner; make_shared cannot reach the
// private constructor.
std::shared_ptr<StreamService> StreamService::Create(boost::asio::io_context& io, Options options) {
  return std::shared_ptr<StreamService>(new StreamService(io, std::move(options)));
}

// `control_` is built from `options_`, so `options_` must stay declared before it.
StreamService::StreamService(boost::asio::io_context& io, Options options)
    : io_(io),
      options_(std::move(options)),
      control_(options_.library),
      relayMessage_(platform::RegisterWindowMessage("Relaycast Telarion")) {}

StreamService::~StreamService() {
  for (auto& [name, relayed] : relayed_)
    if (relayed.idle) relayed.idle->cancel();
}

void StreamService::StartBroadcast(const std::string& name, const std::string& input, int32_t port,
                                   const StreamPreset& preset) {
  ++generations_[name];
  control_.StartBroadcast(name, input, port, preset);
}

void StreamService::StopBroadcast(const std::string& name) {
  ++generations_[name];
  control_.StopBroadcast(name);
}

void StreamService::StartRelayPlugin() {
  // Port and conversion go out before activation, so the plug-in has both settings when it starts.
  platform::BroadcastMessage(relayMessage_, kSetPort, kRelayPluginPort, kMessageWait);
  platform::BroadcastMessage(relayMessage_, kConvertAc3, 0, kMessageWait);
  platform::BroadcastMessage(relayMessage_, kSetActive, 1, kMessageWait);
}

std::shared_ptr<StreamingBody> StreamService::OpenRelay(const std::string& client, int32_t port) {
  // The range check also keeps the cast to uint16_t below exact: 67885 would be cut to 2349.
  if (port <= 0 || port > 65535 || control_.PortOf(client) != port) return nullptr;
  Relayed& relayed = relayed_[client];
  const uint64_t generation = generations_[client];
  // Relays of an earlier generation drop out of the count; their later RelayEnded calls fail the
  // generation check and change nothing.
  if (relayed.generation != generation) relayed = Relayed{generation, 0, nullptr};
  if (relayed.idle) relayed.idle->cancel();
  ++relayed.open;
  std::weak_ptr<StreamService> weak = weak_from_this();
  return RelayFromBroadcast(io_, static_cast<uint16_t>(port), kRelayConnectWait, [weak, client, generation] {
    if (auto self = weak.lock()) self->RelayEnded(client, generation);
  });
}

int StreamService::RelayCount(const std::string& client) const {
  auto it = relayed_.find(client);
  return it == relayed_.end() ? 0 : it->second.open;
}

void StreamService::RelayEnded(const std::string& client, uint64_t generation) {
  auto it = relayed_.find(client);
  if (it == relayed_.end() || it->second.generation != generation) return;
  Relayed& relayed = it->second;
  if (--relayed.open > 0) return;
  // A closed tab must not leave a transcoder running; a reload within the grace time keeps it.
  relayed.idle = std::make_shared<boost::asio::steady_timer>(io_, options_.idleStop);
  std::weak_ptr<StreamService> weak = weak_from_this();
  relayed.idle->async_wait([weak, client, generation](boost::system::error_code ec) {
    auto self = weak.lock();
    if (ec || !self) return;
    auto found = self->relayed_.find(client);
    // A handler already queued when OpenRelay cancels the timer still arrives without an error,
    // hence the second look at `open`.
    if (found == self->relayed_.end() || found->second.generation != generation || found->second.open > 0) return;
    self->relayed_.erase(found);
    // If a restart raised the generation from 1 to 2, the timer of 1 removes its own entry but
    // leaves broadcast 2 running.
    if (self->generations_[client] == generation) self->StopBroadcast(client);
  });
}

}  // namespace portico::stream
