#include "tests/relaycast/tcp_client.h"

#include "tests/support/listen_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace relaytest {

using Clock = std::chrono::steady_clock;

TcpClient::~TcpClient() { Close(); }

void TcpClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Tries at least once, even with a zero time-out. A listener that is not up yet refuses at once,
// hence the short sleep between tries; each try takes a new socket, as one whose connect failed
// cannot be reused portably.
bool TcpClient::Connect(uint16_t port, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  do {
    Close();
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
    ::usleep(20000);
  } while (Clock::now() < deadline);
  Close();
  return false;
}

void TcpClient::SetReceiveBuffer(int bytes) { ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes); }

std::vector<uint8_t> TcpClient::Read(size_t n, std::chrono::milliseconds timeout) {
  std::vector<uint8_t> out(n);
  size_t got = 0;
  const auto deadline = Clock::now() + timeout;
  while (got < n && fd_ >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    const ssize_t r = ::recv(fd_, out.data() + got, n - got, 0);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  out.resize(got);
  return out;
}

bool TcpClient::WaitClosed(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  uint8_t buffer[4096];
  while (fd_ >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    const ssize_t r = ::recv(fd_, buffer, sizeof buffer, 0);
    // Zero is an orderly close and a negative result, such as a reset, counts as closed too.
    if (r <= 0) return true;
  }
  return false;
}

uint16_t FreePort() { return testsupport::ListenablePort(); }

}  // namespace relaytest
