#pragma once
// The TCP server the writer streams through: accepts clients up to a limit, greets them with
// a banner, and keeps a send queue per client that is written without ever blocking the
// caller. Every public operation, and every socket event it raises, runs under the mutex
// given at construction, which is the writer's serialising lock.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace relaycast {

using SharedBytes = std::shared_ptr<const std::vector<uint8_t>>;

class StreamSocketServer;

class StreamClient : public std::enable_shared_from_this<StreamClient> {
 public:
  StreamClient(boost::asio::ip::tcp::socket socket, std::mutex& serial);

  bool Connected() const { return connected_; }
  void SetNoDelay();
  // Queues `text` followed by the line end "\r\n".
  void SendLine(std::string_view text);
  // Queues the bytes (shared, not copied) and sends as much as the socket takes now.
  void Send(SharedBytes data);
  size_t QueuedBytes() const { return queued_bytes_; }
  void DiscardQueued();
  void SetSendPieceSize(size_t bytes) { piece_size_ = bytes; }
  size_t SocketSendBufferSize();
  // Closes once the current event has returned, so a client list being walked stays intact.
  void CloseDelayed();

 private:
  friend class StreamSocketServer;
  struct Piece {
    SharedBytes data;
    size_t offset;
  };
  void TrySend();
  void WaitWritable();
  void StartReading();
  void CloseNow();
  // Sends what is queued, then half-closes and waits briefly for the peer to finish.
  void Linger();

  boost::asio::ip::tcp::socket socket_;
  std::mutex& serial_;
  std::deque<Piece> queue_;
  size_t queued_bytes_ = 0;
  size_t piece_size_ = 188;
  bool connected_ = true;
  bool waiting_writable_ = false;
  bool lingering_ = false;
  std::function<void(StreamClient&)> on_closed_;
  uint8_t read_buffer_[512];
  std::unique_ptr<boost::asio::steady_timer> linger_timer_;
};

class StreamSocketServer {
 public:
  struct Events {
    std::function<void(StreamClient&)> client_create;
    std::function<void(StreamClient&)> client_connect;
  };

  static constexpr const char* kBanner = "Welcome to TcpSrv";
  static constexpr const char* kBannerTooBusy = "Sorry, too many clients";

  StreamSocketServer(boost::asio::io_context& io, std::mutex& serial, Events events);
  // Closes the listener and every client; call with the serialising lock held.
  ~StreamSocketServer();

  // Listens on all IPv4 addresses; throws boost::system::system_error when the port cannot be opened.
  void Listen(uint16_t port, int max_clients);
  uint16_t LocalPort() const;
  int ClientCount() const { return static_cast<int>(state_->clients.size()); }
  StreamClient& Client(int index) const { return *state_->clients[static_cast<size_t>(index)]; }

 private:
  struct State {
    explicit State(boost::asio::io_context& io) : acceptor(io) {}
    boost::asio::ip::tcp::acceptor acceptor;
    std::vector<std::shared_ptr<StreamClient>> clients;
    bool open = true;
  };
  static void Accept(std::shared_ptr<State> state, std::mutex& serial, Events events, int max_clients);

  std::mutex& serial_;
  Events events_;
  std::shared_ptr<State> state_;
};

}  // namespace relaycast
