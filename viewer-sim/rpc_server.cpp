/*
 * Runs a poll loop on one thread that gathers each client's bytes into a line buffer, passes whole
 * lines to the handler and collects the replies in a per-client string, sent as fast as the socket
 * takes them. Broadcast appends to those same strings without a lock, so it belongs on the loop's
 * thread. A client to be dropped is only marked dead at first; its entry leaves the list after the
 * pass over the clients, or in Shutdown, so loops over the list stay valid.
 */
#include "viewer-sim/rpc_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <vector>

#include "platform/unix_socket.h"

namespace sim {

namespace rpc = viewer::jsonrpc;
using Clock = std::chrono::steady_clock;

// The listener must not block: Accept calls accept4 until it fails, and would hang there once no
// connection is waiting.
RpcServer::RpcServer(platform::UniqueFd listener, Handler handler)
    : listener_(std::move(listener)), handler_(std::move(handler)) {
  ::fcntl(listener_.Get(), F_SETFL, ::fcntl(listener_.Get(), F_GETFL) | O_NONBLOCK);
}

void RpcServer::Accept() {
  for (;;) {
    int fd = ::accept4(listener_.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;  // EAGAIN, or a client that vanished before we took it
    // Owned before the peer check, so that skipping a refused client also releases its descriptor.
    platform::UniqueFd owned(fd);
    // The automation server changes timers and setup: only the session's own user may use it.
    if (!platform::PeerIsSameUser(fd)) continue;
    Client c;
    c.fd = std::move(owned);
    clients_.push_back(std::move(c));
  }
}

void RpcServer::Queue(Client& c, const std::string& line) {
  if (c.dead) return;
  // Bytes before outOff are already sent and do not count. With 70 MiB in out and outOff at 10
  // MiB, 60 MiB are pending, and a 5 MiB line would pass the 64 MiB limit.
  if (c.out.size() - c.outOff + line.size() > kMaxPendingOutput) {
    c.dead = true;  // it reads nothing; keeping its answers would only eat memory
    return;
  }
  c.out += line;
}

void RpcServer::Broadcast(const std::string& line) {
  for (auto& c : clients_) {
    Queue(c, line);
    WriteTo(c);
  }
}

void RpcServer::ReadFrom(Client& c) {
  char buf[65536];
  // A read that does not fill the buffer ends the loop, as the socket is then most likely drained;
  // poll reports whatever comes later.
  for (;;) {
    ssize_t n = ::recv(c.fd.Get(), buf, sizeof buf, 0);
    if (n == 0) {
      c.dead = true;
      return;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) c.dead = true;
      return;
    }
    c.in.Append(buf, static_cast<size_t>(n));
    // Set before knowing whether a whole line has arrived; Answer clears it when NextLine finds
    // none.
    c.backlog = true;
    // Stop reading once a request line's worth is buffered; the rest waits in the socket.
    if (c.in.Pending() > viewer::jsonrpc::kMaxLineBytes || static_cast<size_t>(n) < sizeof buf) return;
  }
}

void RpcServer::Answer(Client& c) {
  if (!c.backlog || c.dead || c.closeWhenSent) return;
  try {
    for (int i = 0; i < kRequestsPerTurn; ++i) {
      // The backlog flag stays set here, so the remaining lines are taken up on a later turn.
      if (c.Unsent() > kOutputBeforePause) return;  // let it read first
      auto line = c.in.NextLine();
      if (!line) {
        c.backlog = false;
        return;
      }
      // Blank lines get no answer but still use up one of the turn's requests.
      if (line->find_first_not_of(" \t") == std::string::npos) continue;
      Queue(c, handler_(*line));
      if (c.dead) return;
    }
  } catch (const rpc::RpcError& e) {
    // A line past the limit: the stream cannot be resynchronised, so answer and part.
    Queue(c, rpc::MakeError(nullptr, e.code, e.what()));
    // WriteTo marks the client dead once this last answer has gone out completely.
    c.closeWhenSent = true;
    c.backlog = false;
  }
}

void RpcServer::WriteTo(Client& c) {
  while (!c.dead && c.outOff < c.out.size()) {
    ssize_t n = ::send(c.fd.Get(), c.out.data() + c.outOff, c.out.size() - c.outOff, MSG_NOSIGNAL);
    if (n > 0) {
      c.outOff += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The socket is full: outOff keeps the place, and Run asks for POLLOUT while anything is
    // unsent.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    c.dead = true;
  }
  if (c.outOff == c.out.size()) {
    c.out.clear();
    c.outOff = 0;
    if (c.closeWhenSent) c.dead = true;
  }
}

void RpcServer::Run(int stopFd, std::chrono::milliseconds tickEvery, const std::function<void()>& tick) {
  auto nextTick = Clock::now() + tickEvery;
  std::vector<pollfd> fds;
  for (;;) {
    fds.clear();
    fds.push_back({stopFd, POLLIN, 0});
    fds.push_back({listener_.Get(), POLLIN, 0});
    bool busy = false;  // some client has requests waiting: do not sleep
    for (auto& c : clients_) {
      const bool paused = c.closeWhenSent || c.backlog;  // read more once the buffered are answered
      // Even with no events requested, poll still reports POLLHUP and POLLERR, so a paused client
      // that goes away is noticed.
      short events = paused ? 0 : POLLIN;
      if (c.Unsent() > 0) events |= POLLOUT;
      fds.push_back({c.fd.Get(), events, 0});
      // A client over the output limit is left out, since Answer would do nothing for it and the
      // loop would spin; POLLOUT wakes it instead.
      busy = busy || (c.backlog && c.Unsent() <= kOutputBeforePause);
    }
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - Clock::now()).count();
    int r = ::poll(fds.data(), fds.size(), busy || wait < 0 ? 0 : static_cast<int>(wait));
    if (r < 0 && errno != EINTR) return;
    if (Clock::now() >= nextTick) {
      tick();
      // Counted from the end of the tick, so missed ticks are not made up in a burst.
      nextTick = Clock::now() + tickEvery;
    }
    if (r < 0) continue;
    if (fds[0].revents) return;
    // Entries 0 and 1 are the stop descriptor and the listener; clients follow in list order, so
    // the list must not change between building fds and this pass.
    size_t i = 2;
    for (auto& c : clients_) {
      short re = fds[i++].revents;
      if (re & (POLLIN | POLLHUP | POLLERR)) {
        if (c.backlog) {
          if (re & (POLLHUP | POLLERR)) c.dead = true;
        } else {
          ReadFrom(c);
        }
      }
      // Runs even without an event, because lines already in the buffer raise no POLLIN.
      if (!c.dead) Answer(c);
      if (!c.dead) WriteTo(c);
    }
    clients_.remove_if([](const Client& c) { return c.dead; });
    // Comes last because a new client has no entry in fds until the next round.
    if (fds[1].revents & POLLIN) Accept();
  }
}

void RpcServer::Shutdown(std::chrono::milliseconds grace) {
  const auto deadline = Clock::now() + grace;
  for (;;) {
    std::vector<pollfd> fds;
    for (auto& c : clients_) {
      WriteTo(c);
      if (!c.dead && c.outOff < c.out.size()) fds.push_back({c.fd.Get(), POLLOUT, 0});
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (fds.empty() || left <= 0) break;
    ::poll(fds.data(), fds.size(), static_cast<int>(left));
  }
  clients_.clear();
}

}  // namespace sim
