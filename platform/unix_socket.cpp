/*
 * Opens local stream sockets by file path and checks who is at the other end. ConnectUnix turns
 * errors into results, so that callers can tell a stale socket file from a failure, while
 * ListenUnix throws SocketError and probes its path with ConnectUnix before taking it over.
 * Connected sockets come back non-blocking, so callers wait with WaitReadable or WaitWritable
 * before they read or write.
 */
#include "platform/unix_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

sockaddr_un AddressOf(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& s = path.native();
  // One byte must stay free for the closing zero: with the 108-byte sun_path of Linux, 107 bytes
  // fit and 108 throw. addr starts zeroed, so the copy needs no terminator of its own.
  if (s.size() >= sizeof addr.sun_path)
    throw SocketError("socket path too long (" + std::to_string(s.size()) + " bytes): " + s);
  std::memcpy(addr.sun_path, s.data(), s.size());
  return addr;
}

// poll reports errors and hang-ups whether asked for or not, so true can also mean that the peer
// is gone; the read or write that follows finds out.
bool WaitFor(int fd, short events, std::chrono::milliseconds timeout) {
  pollfd p{fd, events, 0};
  for (;;) {
    int n = ::poll(&p, 1, timeout.count() < 0 ? -1 : static_cast<int>(timeout.count()));
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

}  // namespace

bool WaitReadable(int fd, std::chrono::milliseconds timeout) { return WaitFor(fd, POLLIN, timeout); }
bool WaitWritable(int fd, std::chrono::milliseconds timeout) { return WaitFor(fd, POLLOUT, timeout); }

ConnectResult ConnectUnix(const std::filesystem::path& path, std::chrono::milliseconds timeout, UniqueFd& out) {
  sockaddr_un addr;
  try {
    addr = AddressOf(path);
  } catch (const SocketError&) {
    // A path too long for an address is a failure and not a stale entry, so callers do not delete
    // anything because of it.
    return ConnectResult::Failed;
  }
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return ConnectResult::Failed;
  if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno == ENOENT || errno == ECONNREFUSED || errno == ENOTSOCK) return ConnectResult::NoListener;
    if (errno != EAGAIN && errno != EINPROGRESS) return ConnectResult::Failed;
    // A full backlog: the listener lives but is busy; wait for room.
    if (!WaitWritable(fd.Get(), timeout)) return ConnectResult::Failed;
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
      return err == ECONNREFUSED ? ConnectResult::NoListener : ConnectResult::Failed;
  }
  out = std::move(fd);
  return ConnectResult::Connected;
}

UniqueFd ListenUnix(const std::filesystem::path& path, int backlog) {
  // Building the address first lets a path that is too long throw before the file there is
  // touched.
  sockaddr_un addr = AddressOf(path);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) throw SocketError("socket: " + std::string(std::strerror(errno)));
  // Replace only a socket file that nobody answers on any more.
  UniqueFd probe;
  if (ConnectUnix(path, std::chrono::milliseconds(200), probe) == ConnectResult::Connected)
    throw SocketError("cannot listen on " + path.string() + ": in use");
  ::unlink(path.c_str());
  if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd.Get(), backlog) != 0)
    throw SocketError("cannot listen on " + path.string() + ": " + std::strerror(errno));
  return fd;
}

bool PeerIsSameUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // The kernel records these credentials when the connection is made; the peer does not send them
  // itself.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid();
}

}  // namespace platform
