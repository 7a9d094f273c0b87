/*
 * Accepts TCP clients and sends each one its own queue of shared byte blocks without blocking the
 * caller. Send writes at once until the socket is full; then a wait for writability resumes the
 * queue from the io context. The asynchronous handlers take the serialising mutex before touching
 * state, so that mutex must outlive them. They also hold their client or the server's State by
 * shared pointer, which lets them finish after the server object is gone.
 */
#include "relaycast/stream_socket_server.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <algorithm>

namespace relaycast {

namespace asio = boost::asio;
using asio::ip::tcp;

StreamClient::StreamClient(tcp::socket socket, std::mutex& serial) : socket_(std::move(socket)), serial_(serial) {
  boost::system::error_code ec;
  // TrySend relies on this: a full socket must answer would_block instead of stalling a caller
  // that holds the lock.
  socket_.non_blocking(true, ec);
}

void StreamClient::SetNoDelay() {
  boost::system::error_code ec;
  socket_.set_option(tcp::no_delay(true), ec);
}

// Returns 0 when the option cannot be read, so callers need a fallback size.
size_t StreamClient::SocketSendBufferSize() {
  boost::system::error_code ec;
  asio::socket_base::send_buffer_size option;
  socket_.get_option(option, ec);
  return ec ? 0 : static_cast<size_t>(std::max(option.value(), 0));
}

void StreamClient::SendLine(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  Send(std::make_shared<const std::vector<uint8_t>>(line.begin(), line.end()));
}

void StreamClient::Send(SharedBytes data) {
  if (!connected_ || !data || data->empty()) return;
  queued_bytes_ += data->size();
  queue_.push_back({std::move(data), 0});
  // While a wait is pending the data is only queued; its handler continues in order, and a second
  // wait is not started.
  if (!waiting_writable_) TrySend();
}

void StreamClient::DiscardQueued() {
  queue_.clear();
  queued_bytes_ = 0;
}

void StreamClient::TrySend() {
  while (connected_ && !queue_.empty()) {
    Piece& front = queue_.front();
    const size_t left = front.data->size() - front.offset;
    // At least 1, because a piece size of 0 would write nothing and never advance. A 500-byte
    // block with piece size 188 goes out as 188, 188 and 124 if the socket takes each in full.
    const size_t piece = std::min(left, std::max<size_t>(piece_size_, 1));
    boost::system::error_code ec;
    const size_t sent = socket_.write_some(asio::buffer(front.data->data() + front.offset, piece), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      WaitWritable();
      return;
    }
    if (ec) {
      // Not CloseNow: the caller may be walking the client list, and closing at once would erase
      // an entry from it.
      CloseDelayed();
      return;
    }
    front.offset += sent;
    queued_bytes_ -= sent;
    if (front.offset == front.data->size()) queue_.pop_front();
  }
  // For a lingering client, the drained queue ends the sending side, so the peer reads end of
  // stream after the last line.
  if (lingering_ && queue_.empty()) {
    boost::system::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
  }
}

void StreamClient::WaitWritable() {
  waiting_writable_ = true;
  socket_.async_wait(tcp::socket::wait_write, [self = shared_from_this()](boost::system::error_code ec) {
    std::lock_guard lock(self->serial_);
    // Cleared before TrySend, which may have to start the next wait.
    self->waiting_writable_ = false;
    if (ec || !self->connected_) return;
    self->TrySend();
  });
}

void StreamClient::StartReading() {
  // What the client sends is not used; reading only tells when it has gone.
  socket_.async_read_some(asio::buffer(read_buffer_), [self = shared_from_this()](boost::system::error_code ec, size_t) {
    std::lock_guard lock(self->serial_);
    if (!self->connected_) return;
    if (ec) {
      self->CloseNow();
      return;
    }
    self->StartReading();
  });
}

void StreamClient::CloseDelayed() {
  if (!connected_) return;
  // The handler needs the mutex the caller holds, so it closes only after the caller has released
  // it. Posting twice is harmless, as CloseNow acts once.
  asio::post(socket_.get_executor(), [self = shared_from_this()] {
    std::lock_guard lock(self->serial_);
    self->CloseNow();
  });
}

void StreamClient::CloseNow() {
  if (!connected_) return;
  // Set first: closing cancels the pending wait and read, and their handlers return when they see
  // it.
  connected_ = false;
  DiscardQueued();
  boost::system::error_code ec;
  socket_.close(ec);
  if (linger_timer_) linger_timer_->cancel();
  // The callback erases the client from the server's list, so whoever calls CloseNow must hold a
  // shared pointer to it until the return.
  if (auto closed = std::move(on_closed_)) closed(*this);
}

void StreamClient::Linger() {
  // Set before TrySend, so the half-close also happens when the queue is already empty.
  lingering_ = true;
  TrySend();
  // Closing with the client's request still unread would reset the connection and could
  // destroy the refusal line before the client reads it.
  linger_timer_ = std::make_unique<asio::steady_timer>(socket_.get_executor(), std::chrono::seconds(2));
  linger_timer_->async_wait([self = shared_from_this()](boost::system::error_code) {
    std::lock_guard lock(self->serial_);
    self->CloseNow();
  });
}

StreamSocketServer::StreamSocketServer(asio::io_context& io, std::mutex& serial, Events events)
    : serial_(serial), events_(std::move(events)), state_(std::make_shared<State>(io)) {}

StreamSocketServer::~StreamSocketServer() {
  // An accept handler already due sees this and returns without calling the events.
  state_->open = false;
  boost::system::error_code ec;
  state_->acceptor.close(ec);
  // The list is moved out and the callbacks are dropped, so closing a client cannot alter the list
  // being walked.
  auto clients = std::move(state_->clients);
  state_->clients.clear();
  for (auto& c : clients) {
    c->on_closed_ = nullptr;
    c->CloseNow();
  }
}

void StreamSocketServer::Listen(uint16_t port, int max_clients) {
  auto& acceptor = state_->acceptor;
  const tcp::endpoint endpoint(asio::ip::address_v4::any(), port);
  acceptor.open(endpoint.protocol());
  acceptor.set_option(tcp::acceptor::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen();
  // Accepting starts only after bind and listen have succeeded, since each of them throws on
  // failure.
  Accept(state_, serial_, events_, max_clients);
}

uint16_t StreamSocketServer::LocalPort() const {
  boost::system::error_code ec;
  const auto endpoint = state_->acceptor.local_endpoint(ec);
  return ec ? 0 : endpoint.port();
}

// Keeps one accept pending and starts the next from its handler. It is static and works on State,
// not on the server, which may be destroyed meanwhile.
void StreamSocketServer::Accept(std::shared_ptr<State> state, std::mutex& serial, Events events, int max_clients) {
  auto& acceptor = state->acceptor;
  acceptor.async_accept([state, &serial, events, max_clients](boost::system::error_code ec, tcp::socket socket) {
    std::lock_guard lock(serial);
    if (!state->open) return;
    if (!ec) {
      auto client = std::make_shared<StreamClient>(std::move(socket), serial);
      // A weak pointer, because State owns the clients and a shared one in their callback would
      // keep both alive.
      std::weak_ptr<State> weak = state;
      client->on_closed_ = [weak](StreamClient& gone) {
        if (auto s = weak.lock()) {
          auto& list = s->clients;
          list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& c) { return c.get() == &gone; }), list.end());
        }
      };
      // The new client is counted before the check: with a limit of 5, the sixth makes the size 6
      // and is refused. Both events have fired for it by then.
      state->clients.push_back(client);
      if (events.client_create) events.client_create(*client);
      if (events.client_connect) events.client_connect(*client);
      if (client->Connected()) {
        if (static_cast<int>(state->clients.size()) > max_clients) {
          client->SendLine(kBannerTooBusy);
          // Taken off the list, the refused client gets no stream data and no longer counts; its
          // pending read and timer keep it alive.
          client->on_closed_ = nullptr;
          auto& list = state->clients;
          list.erase(std::remove(list.begin(), list.end(), client), list.end());
          client->StartReading();
          client->Linger();
        } else {
          client->SendLine(kBanner);
          client->StartReading();
        }
      }
    } else if (ec == asio::error::operation_aborted) {
      // Closing the acceptor ends the loop; after other errors it accepts again.
      return;
    }
    Accept(state, serial, events, max_clients);
  });
}

}  // namespace relaycast
