/*
 * Opens blocking loopback connections to find out what a port serves. FetchBody repeats FetchOnce,
 * each try on its own socket and all under one deadline, until an answer has status 200 and enough
 * body; a 404 or an early close only leads to the next try.
 */
#include "http_probe.h"

#include "tests/support/listen_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

namespace stream_testing {

namespace {

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// One attempt; nullopt when the answer is not complete in time.
std::optional<HttpBody> FetchOnce(uint16_t port, size_t bytes, std::chrono::steady_clock::time_point deadline) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = Loopback(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return std::nullopt;
  }
  const char request[] = "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  // The - 1 keeps the terminating zero out of the request.
  if (send(fd, request, sizeof request - 1, MSG_NOSIGNAL) < 0) {
    close(fd);
    return std::nullopt;
  }
  std::string got;
  char buffer[16384];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // Waiting in slices of 50 ms brings the loop back to its deadline check while the peer is
    // silent.
    if (poll(&p, 1, 50) <= 0) continue;
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
    size_t end = got.find("\r\n\r\n");
    // Head and body may arrive in several pieces, so the whole text is searched again after each
    // one. With the blank line at offset 40 and 100 bytes wanted, 144 bytes must be there.
    if (end != std::string::npos && got.size() >= end + 4 + bytes) {
      close(fd);
      return HttpBody{got.substr(0, got.find("\r\n")), got.substr(end + 4)};
    }
  }
  close(fd);
  return std::nullopt;
}

}  // namespace

uint16_t FreePort() { return testsupport::ListenablePort(); }

bool Refused(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = Loopback(port);
  bool refused = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
  close(fd);
  return refused;
}

std::optional<HttpBody> FetchBody(uint16_t port, size_t bytes, std::chrono::milliseconds within) {
  auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto body = FetchOnce(port, bytes, deadline); body && body->status.find(" 200") != std::string::npos)
      return body;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

bool LooksLikeTransportStream(const std::string& data, size_t packets) {
  // Keeps the indexes below inside the data: 3 packets need 564 bytes, and the last byte looked at
  // is number 376.
  if (data.size() < packets * 188) return false;
  for (size_t i = 0; i < packets; ++i)
    if (static_cast<unsigned char>(data[i * 188]) != 0x47) return false;
  return true;
}

}  // namespace stream_testing
