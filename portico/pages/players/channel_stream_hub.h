#pragma once
// The viewer's transport stream for media players: one connection to the streaming plug-in,
// shared by every player watching (there is one tuner), with the plug-in's text head and
// banner taken off so that players get plain MPEG-TS. Each player has a queue of its own;
// one that falls too far behind is dropped, so it neither slows the others nor holds memory
// without bound. The connection closes when the last player has gone.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "portico/pages/page_result.h"

namespace portico {

class ChannelStreamHub : public std::enable_shared_from_this<ChannelStreamHub> {
 public:
  struct Options {
    uint16_t port = 0;                 // the plug-in's stream port on this machine
    std::function<void()> startPlugin;  // tells the plug-in port, no conversion, start
    size_t playerBacklogLimit = 8 * 1024 * 1024;
    std::chrono::milliseconds connectWithin{10000};  // the plug-in may still be opening its port
    std::chrono::milliseconds serviceWait{5000};
  };

  static std::shared_ptr<ChannelStreamHub> Create(boost::asio::io_context& io, Options options);
  ~ChannelStreamHub();

  // A new player's body. With a service ID, its bytes begin at the first table (PAT) that lists
  // the service, so that a player that has just had the viewer switched gets nothing of the
  // channel before (after `serviceWait` without it, they begin anyway); without one (0), at the
  // next piece the plug-in sends. Core thread only.
  std::shared_ptr<StreamingBody> Join(uint16_t serviceId = 0);
  size_t PlayerCount() const { return players_.size(); }

  struct Player;  // one watching client's queue

 private:
  ChannelStreamHub(boost::asio::io_context& io, Options options);
  friend class HubBody;
  void Leave(const std::shared_ptr<Player>& player);
  void Connect();
  void RetryLater();
  void Read();
  void TakeIn(std::string_view bytes);
  void Distribute(std::string_view bytes);
  void EndAll();
  void CloseUpstream();

  boost::asio::io_context& io_;
  Options options_;
  std::vector<std::shared_ptr<Player>> players_;
  std::optional<boost::asio::ip::tcp::socket> socket_;
  boost::asio::steady_timer retry_;
  std::chrono::steady_clock::time_point deadline_;
  uint64_t generation_ = 0;  // counts upstream connections: a late callback of an old one does nothing
  std::vector<char> readBuffer_;
  std::string pending_;  // the plug-in's text before its first packet, then a packet's unsent part
  bool inTs_ = false;
};

}  // namespace portico
