#pragma once
// Stream control as the web server holds it: the broadcasts, the relay of a broadcast to the
// in-page player, and the messages to the streaming plug-in. One per web server; it lives as
// long as the server and stops every broadcast at its end.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "portico/pages/page_result.h"
#include "portico/stream/broadcast_control.h"


namespace portico::stream {

// The plug-in's stream port, and the broadcast input that reads it on this machine.
inline constexpr int32_t kRelayPluginPort = 2349;
inline constexpr const char* kRelayPluginInput = "http://127.0.0.1:2349";

class StreamService : public std::enable_shared_from_this<StreamService> {
 public:
  struct Options {
    // Full path of "webstreaming.ini"; read and written on every stream page request.
    std::function<std::string()> settingsFile;
    BroadcastControl::Binder library;  // empty: the system's libvlc
    // A broadcast relayed to the in-page player stops when its last relay has been gone this long.
    std::chrono::milliseconds idleStop{30000};
    // How long the player page waits for a new broadcast's first data.
    std::chrono::milliseconds firstDataWait{8000};
  };

  static std::shared_ptr<StreamService> Create(boost::asio::io_context& io, Options options);
  ~StreamService();

  boost::asio::io_context& Io() { return io_; }
  std::string SettingsFile() const { return options_.settingsFile(); }
  std::chrono::milliseconds FirstDataWait() const { return options_.firstDataWait; }

  void StartBroadcast(const std::string& name, const std::string& input, int32_t port, const StreamPreset& preset);
  void StopBroadcast(const std::string& name);
  const BroadcastControl& Broadcasts() const { return control_; }

  // Tells the plug-in, through its registered window message, to serve the viewer's stream on
  // `kRelayPluginPort` without AC-3 conversion. Synchronous: it listens when this returns.
  void StartRelayPlugin();

  // The relay of the broadcast that `client` runs on `port`, or nullptr when it runs none there
  // (so the relay never reaches another program's port, nor another client's broadcast).
  std::shared_ptr<StreamingBody> OpenRelay(const std::string& client, int32_t port);
  // Relays open now for the broadcast of `client`.
  int RelayCount(const std::string& client) const;

 private:
  StreamService(boost::asio::io_context& io, Options options);
  void RelayEnded(const std::string& client, uint64_t generation);

  struct Relayed {
    uint64_t generation = 0;  // counts the starts of a name, so an old relay cannot stop a new broadcast
    int open = 0;
    std::shared_ptr<boost::asio::steady_timer> idle;
  };

  boost::asio::io_context& io_;
  Options options_;
  BroadcastControl control_;
  std::map<std::string, uint64_t> generations_;
  std::map<std::string, Relayed> relayed_;
  uint32_t relayMessage_;
};

}  // namespace portico::stream
