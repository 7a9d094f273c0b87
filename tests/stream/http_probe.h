#pragma once
// Small blocking TCP/HTTP helpers for the stream tests: free ports, and reading what a
// broadcast serves.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace stream_testing {

// A loopback port that was free a moment ago.
uint16_t FreePort();

// Whether a TCP connection to 127.0.0.1:port is refused (nothing listens).
bool Refused(uint16_t port);

struct HttpBody {
  std::string status;  // the status line
  std::string body;    // the first bytes of the body
};

// GET / from 127.0.0.1:port, retried until an answer with at least `bytes` bytes of body
// arrives or `within` has passed.
std::optional<HttpBody> FetchBody(uint16_t port, size_t bytes, std::chrono::milliseconds within);

// Whether `data` starts with `packets` transport stream packets (sync byte 0x47 every 188).
bool LooksLikeTransportStream(const std::string& data, size_t packets);

}  // namespace stream_testing
