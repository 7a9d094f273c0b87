/*
 * A test opens a RawConnection to the server on loopback, sends request text through it and hands
 * what it reads to ParseAnswer. Nothing checks the text, so broken and half-finished requests can
 * be sent as well. ReadAnswer keeps surplus bytes in pending_ for its next call, which lets it
 * take pipelined answers one by one, while ReadAll does not look there. Without a complete header
 * the parsed status stays 0, and ClosedByPeer then tells a close from a timeout.
 */
#pragma once
// A raw HTTP client for the black-box tests: sends bytes as given and reads the answer as sent.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "portico/pages/query_values.h"

namespace httptest {

class RawConnection {
 public:
  // `from`: the local address to connect from (any of 127.0.0.0/8 on loopback), or the default.
  explicit RawConnection(uint16_t port, const char* from = nullptr) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (from) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      inet_pton(AF_INET, from, &local.sin_addr);
      // The local port is left at 0, so the system picks a free one.
      if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        close(fd_);
        fd_ = -1;
        return;
      }
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd_);
      // After a failure Send returns false, and the reads come back empty once their timeout has
      // passed, because poll ignores a negative descriptor.
      fd_ = -1;
    }
  }
  ~RawConnection() {
    if (fd_ >= 0) close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool Ok() const { return fd_ >= 0; }
  bool Send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
      // into an error; otherwise SIGPIPE could end the whole test program.
      ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  // Everything until the peer closes or `timeout` passes.
  std::string ReadAll(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    std::string out;
    // One deadline for all reads together, so a peer that sends byte by byte cannot stretch the
    // wait.
    auto until = std::chrono::steady_clock::now() + timeout;
    while (true) {
      if (!WaitReadable(until)) break;
      char buf[8192];
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      // Zero is an orderly close and a negative value an error such as a reset; both count as
      // closed by the peer.
      if (n <= 0) {
        closedByPeer_ = true;
        break;
      }
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
  // One answer: the header and as many body bytes as Content-Length says.
  std::string ReadAnswer(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (true) {
      size_t end = pending_.find("\r\n\r\n");
      if (end != std::string::npos) {
        size_t length = 0;
        std::string head = portico::LowerAscii(pending_.substr(0, end));
        size_t cl = head.find("\r\ncontent-length:");
        // 17 is the length of "\r\ncontent-length:"; stoul skips the space after it. Without the
        // field the length stays 0.
        if (cl != std::string::npos) length = std::stoul(head.substr(cl + 17));
        // With the blank line at 50 and a length of 16, 50 + 4 + 16 = 70 bytes must be there.
        if (pending_.size() >= end + 4 + length) {
          std::string answer = pending_.substr(0, end + 4 + length);
          pending_.erase(0, end + 4 + length);
          return answer;
        }
      }
      if (!WaitReadable(until)) return {};
      char buf[8192];
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closedByPeer_ = true;
        return {};
      }
      pending_.append(buf, static_cast<size_t>(n));
    }
  }
  bool ClosedByPeer() { return closedByPeer_; }

 private:
  bool WaitReadable(std::chrono::steady_clock::time_point until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(left.count())) > 0;
  }
  int fd_ = -1;
  std::string pending_;
  // Set only when a read meets the end, so a test has to read before it asks.
  bool closedByPeer_ = false;
};

struct Answer {
  int status = 0;
  std::string statusLine;
  std::multimap<std::string, std::string> headers;  // lower-case names
  std::string body;
  std::string raw;

  std::string Header(const std::string& name) const {
    auto it = headers.find(portico::LowerAscii(name));
    return it == headers.end() ? std::string() : it->second;
  }
};

inline Answer ParseAnswer(const std::string& raw) {
  Answer a;
  a.raw = raw;
  size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return a;
  a.body = raw.substr(end + 4);
  size_t lineEnd = raw.find("\r\n");
  a.statusLine = raw.substr(0, lineEnd);
  // "HTTP/1.1 " takes 9 characters, so the three digits end at 12.
  if (a.statusLine.size() >= 12) a.status = std::atoi(a.statusLine.c_str() + 9);
  size_t pos = lineEnd + 2;
  while (pos < end) {
    // For the last field this finds the CRLF at `end`, which moves `pos` past `end` and stops the
    // loop.
    size_t next = raw.find("\r\n", pos);
    std::string line = raw.substr(pos, next - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(value.begin());
      a.headers.emplace(portico::LowerAscii(line.substr(0, colon)), value);
    }
    pos = next + 2;
  }
  return a;
}

}  // namespace httptest
