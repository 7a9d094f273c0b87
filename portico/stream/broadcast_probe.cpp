#include "portico/stream/broadcast_probe.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <memory>
#include <optional>
#include <string>

namespace portico::stream {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr std::chrono::milliseconds kRetryPause{10};
constexpr std::chrono::milliseconds kHeldMeansReady{25};
constexpr std::string_view kRequest = "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";

class Probe : public std::enable_shared_from_this<Probe> {
 public:
  Probe(asio::io_context& io, uint16_t port, std::chrono::milliseconds within, std::function<void(bool)> done)
      : io_(io), port_(port), deadline_(std::chrono::steady_clock::now() + within), pause_(io),
        done_(std::move(done)) {}

  void Attempt() {
    if (!done_) return;
    if (std::chrono::steady_clock::now() >= deadline_) return Finish(false);
    socket_.emplace(io_);
    received_.clear();
    // The whole attempt is bounded by the deadline: a stalled connection is cut there.
    pause_.expires_at(deadline_);
    pause_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (!ec && self->socket_) self->socket_->close();
    });
    socket_->async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port_),
                           [self = shared_from_this()](boost::system::error_code ec) {
                             if (ec) return self->Retry();
                             asio::async_write(*self->socket_, asio::buffer(kRequest.data(), kRequest.size()),
                                               [self](boost::system::error_code ec, size_t) {
                                                 if (ec) return self->Retry();
                                                 self->Read();
                                               });
                           });
  }

 private:
  // Right at its opening the broadcast answers 404; once its stream exists it holds a new client
  // until it has data for it (then "200" comes with the data). A client held for a moment, or
  // answered "200", means the stream is there: a player that connects now gets its first
  // bytes as soon as the broadcast has any, without waiting for a later batch as a second
  // client would.
  void Read() {
    hold_.emplace(io_);
    hold_->expires_after(kHeldMeansReady);
    hold_->async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (!ec && self->done_) self->Finish(true);
    });
    ReadSome();
  }

  void ReadSome() {
    socket_->async_read_some(asio::buffer(chunk_), [self = shared_from_this()](boost::system::error_code ec, size_t n) {
      if (!self->done_) return;
      if (ec) return self->Retry();
      self->received_.append(self->chunk_, n);
      const size_t line = self->received_.find("\r\n");
      if (line == std::string::npos) {
        if (self->received_.size() > 16384) return self->Retry();
        return self->ReadSome();
      }
      if (self->received_.substr(0, line).find(" 200") == std::string::npos) return self->Retry();
      self->Finish(true);
    });
  }

  void Retry() {
    if (!done_) return;
    if (hold_) hold_->cancel();
    CloseSocket();
    pause_.cancel();
    auto self = shared_from_this();
    retry_.emplace(io_);
    retry_->expires_after(kRetryPause);
    retry_->async_wait([self](boost::system::error_code) { self->Attempt(); });
  }

  void Finish(bool served) {
    if (hold_) hold_->cancel();
    CloseSocket();
    pause_.cancel();
    if (auto done = std::move(done_)) done(served);
    done_ = nullptr;
  }

  void CloseSocket() {
    if (!socket_) return;
    boost::system::error_code ignored;
    socket_->close(ignored);
  }

  asio::io_context& io_;
  uint16_t port_;
  std::chrono::steady_clock::time_point deadline_;
  asio::steady_timer pause_;
  std::optional<asio::steady_timer> retry_;
  std::optional<asio::steady_timer> hold_;
  std::optional<tcp::socket> socket_;
  std::function<void(bool)> done_;
  std::string received_;
  char chunk_[4096];
};

}  // namespace

void WhenBroadcastServes(asio::io_context& io, uint16_t port, std::chrono::milliseconds within,
                         std::function<void(bool)> done) {
  std::make_shared<Probe>(io, port, within, std::move(done))->Attempt();
}

}  // namespace portico::stream
