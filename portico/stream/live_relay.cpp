/*
 * Fetches a local broadcast over plain HTTP and hands its body on piece by piece. The server holds
 * a RelayBody, which forwards Next to an Upstream; the first call connects, sends the request and
 * strips the response head, and later calls read one piece each. A single callback slot links a
 * request for data to its answer, and an empty piece is handed over when the broadcast ends or
 * cannot be reached in time.
 */
#include "portico/stream/live_relay.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <optional>
#include <string>

namespace portico::stream {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Deliver = std::function<void(std::string_view)>;

constexpr std::chrono::milliseconds kRetryPause{20};
constexpr std::string_view kRequest = "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
constexpr size_t kPieceBytes = 64 * 1024;
constexpr size_t kMaxHeadBytes = 16 * 1024;

// The upstream connection. Its pending operations keep it alive; Close() makes them end quietly.
class Upstream : public std::enable_shared_from_this<Upstream> {
 public:
  // The time allowed runs from construction, not from the first Next, and all attempts share it.
  Upstream(asio::io_context& io, uint16_t port, std::chrono::milliseconds within)
      : io_(io), port_(port), deadline_(std::chrono::steady_clock::now() + within), timer_(io) {
    piece_.resize(kPieceBytes);
  }

  // Takes one callback for one piece. Reading starts only here, so a slow receiver holds back the
  // reading. The next call must wait for the previous delivery, because deliver_ and piece_ have
  // room for just one at a time.
  void Next(Deliver deliver) {
    if (closed_) return;
    deliver_ = std::move(deliver);
    if (!streaming_) return Connect();
    ReadPiece();
  }

  void Close() {
    // Set before the cancel and the close: a handler already queued with success is not stopped by
    // either, and it looks at this flag first.
    closed_ = true;
    deliver_ = nullptr;
    timer_.cancel();
    if (socket_) {
      boost::system::error_code ignored;
      socket_->close(ignored);
    }
  }

 private:
  void Connect() {
    if (std::chrono::steady_clock::now() >= deadline_) return End();
    // emplace destroys the socket of the attempt before, and the cleared head keeps its partial
    // answer out of this one.
    socket_.emplace(io_);
    head_.clear();
    socket_->async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port_),
                           [self = shared_from_this()](boost::system::error_code ec) {
                             if (self->closed_) return;
                             if (ec) return self->RetryLater();
                             asio::async_write(*self->socket_, asio::buffer(kRequest.data(), kRequest.size()),
                                               [self](boost::system::error_code ec, size_t) {
                                                 if (self->closed_) return;
                                                 if (ec) return self->RetryLater();
                                                 self->ReadHead();
                                               });
                           });
  }

  void ReadHead() {
    socket_->async_read_some(asio::buffer(piece_), [self = shared_from_this()](boost::system::error_code ec, size_t n) {
      if (self->closed_) return;
      if (ec) return self->RetryLater();
      self->head_.append(self->piece_.data(), n);
      size_t end = self->head_.find("\r\n\r\n");
      if (end == std::string::npos) {
        if (self->head_.size() > kMaxHeadBytes) return self->End();
        return self->ReadHead();
      }
      // Right at its opening the broadcast may answer 404: it is not ready yet.
      if (self->head_.substr(0, self->head_.find("\r\n")).find(" 200") == std::string::npos)
        return self->RetryLater();
      self->streaming_ = true;
      // Skips the four bytes of the blank line: with `end` at 60 and 100 bytes gathered, 36 body
      // bytes remain.
      self->held_ = self->head_.substr(end + 4);
      self->head_.clear();
      // An empty piece would read as the end of the stream, so without body bytes the read goes
      // on.
      if (self->held_.empty()) return self->ReadPiece();
      self->Hand(self->held_);
    });
  }

  void ReadPiece() {
    socket_->async_read_some(asio::buffer(piece_), [self = shared_from_this()](boost::system::error_code ec, size_t n) {
      if (self->closed_) return;
      // Once streaming, any error, the end of the connection included, ends the relay instead of
      // starting over.
      if (ec) return self->End();
      self->Hand(std::string_view(self->piece_.data(), n));
    });
  }

  void RetryLater() {
    if (socket_) {
      boost::system::error_code ignored;
      socket_->close(ignored);
    }
    timer_.expires_after(kRetryPause);
    timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (!ec && !self->closed_) self->Connect();
    });
  }

  // Empties the slot before the call, as the receiver may call Next from inside the callback.
  // `bytes` points into piece_ or held_, so the receiver must be done with it before the next read
  // writes over piece_.
  void Hand(std::string_view bytes) {
    Deliver deliver = std::move(deliver_);
    deliver_ = nullptr;
    if (deliver) deliver(bytes);
  }

  void End() { Hand({}); }

  asio::io_context& io_;
  uint16_t port_;
  std::chrono::steady_clock::time_point deadline_;
  asio::steady_timer timer_;
  std::optional<tcp::socket> socket_;
  std::string head_;
  std::string held_;  // body bytes that came with the head
  std::string piece_;
  Deliver deliver_;
  bool streaming_ = false;
  bool closed_ = false;
};

// What the server holds: dropping it ends the relay at once, even while a read is pending.
class RelayBody final : public StreamingBody {
 public:
  RelayBody(std::shared_ptr<Upstream> upstream, std::function<void()> ended)
      : upstream_(std::move(upstream)), ended_(std::move(ended)) {}
  ~RelayBody() override {
    // Pending handlers share ownership of the Upstream, so it can outlive this object; Close makes
    // them stop.
    upstream_->Close();
    if (ended_) ended_();
  }
  void Next(std::function<void(std::string_view)> deliver) override { upstream_->Next(std::move(deliver)); }

 private:
  std::shared_ptr<Upstream> upstream_;
  std::function<void()> ended_;
};

}  // namespace

std::shared_ptr<StreamingBody> RelayFromBroadcast(asio::io_context& io, uint16_t port,
                                                  std::chrono::milliseconds within, std::function<void()> ended) {
  return std::make_shared<RelayBody>(std::make_shared<Upstream>(io, port, within), std::move(ended));
}

}  // namespace portico::stream
