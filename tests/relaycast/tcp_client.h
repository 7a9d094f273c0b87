#pragma once
// A blocking loopback TCP client with time-outs, for talking to the relay's port.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace relaytest {

class TcpClient {
 public:
  TcpClient() = default;
  ~TcpClient();
  TcpClient(TcpClient&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  bool Connect(uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Reads exactly n bytes; fewer when the peer closes or the time runs out.
  std::vector<uint8_t> Read(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // True when the peer closes (after any remaining data) within the time-out.
  bool WaitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  void SetReceiveBuffer(int bytes);
  void Close();

 private:
  int fd_ = -1;
};

// A port that was free a moment ago.
uint16_t FreePort();

}  // namespace relaytest
