#pragma once
// The connection stream of one HTTP session: plain TCP, or TLS over it when the server has a
// TLS context. Chosen once at accept time; the session reads, writes and times out through it
// the same way either way. Used only by http_server.cpp.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "portico/http/tls_stream.h"

namespace portico {

class ServerStream {
 public:
  using executor_type = boost::beast::tcp_stream::executor_type;

  ServerStream(boost::asio::ip::tcp::socket socket, std::shared_ptr<boost::asio::ssl::context> tls)
      : tls_(std::move(tls)) {
    if (tls_)
      secure_.emplace(boost::beast::tcp_stream(std::move(socket)), *tls_);
    else
      plain_.emplace(std::move(socket));
  }

  bool Secure() const { return secure_.has_value(); }
  boost::beast::tcp_stream& Tcp() { return secure_ ? secure_->next_layer() : *plain_; }
  boost::asio::ip::tcp::socket& socket() { return Tcp().socket(); }
  executor_type get_executor() { return Tcp().get_executor(); }
  void expires_after(std::chrono::steady_clock::duration after) { Tcp().expires_after(after); }
  void expires_never() { Tcp().expires_never(); }

  // The TLS handshake of a secure stream; call once before the first read.
  template <class Handler>
  void AsyncHandshake(Handler&& handler) {
    secure_->async_handshake(std::forward<Handler>(handler));
  }

  // The completion condition of a whole write: as much at a time as one TLS write takes (Asio's
  // own would take 64 KiB), so that a file piece and its header leave in one send.
  struct WholeWrites {
    std::size_t operator()(const boost::system::error_code& ec, std::size_t) const {
      return ec ? 0 : TlsStream::kMaxWriteBytes;
    }
  };

  template <class MutableBuffers, class Handler>
  void async_read_some(const MutableBuffers& buffers, Handler&& handler) {
    if (secure_)
      secure_->async_read_some(buffers, std::forward<Handler>(handler));
    else
      plain_->async_read_some(buffers, std::forward<Handler>(handler));
  }

  template <class ConstBuffers, class Handler>
  void async_write_some(const ConstBuffers& buffers, Handler&& handler) {
    if (secure_)
      secure_->async_write_some(buffers, std::forward<Handler>(handler));
    else
      plain_->async_write_some(buffers, std::forward<Handler>(handler));
  }

 private:
  std::shared_ptr<boost::asio::ssl::context> tls_;  // outlives the TLS stream that refers to it
  std::optional<boost::beast::tcp_stream> plain_;
  std::optional<TlsStream> secure_;
};

}  // namespace portico
