#pragma once
// The automation server's socket loop: accepts local clients, answers their request lines
// one at a time, and sends the viewer's events to all of them. One thread; no client can
// hold up another: reads and writes never block, and a client whose unread answers pile
// up beyond a limit is dropped.

#include <chrono>
#include <functional>
#include <list>
#include <string>

#include "platform/unique_fd.h"
#include "viewer-contract/jsonrpc.h"

namespace sim {

class RpcServer {
 public:
  using Handler = std::function<std::string(const std::string& line)>;
  static constexpr size_t kMaxPendingOutput = 64 * 1024 * 1024;
  // Fairness: a client gets this many requests answered per turn, and none while this
  // much of its answers is still unsent, so a burst from one cannot starve the others.
  static constexpr int kRequestsPerTurn = 8;
  static constexpr size_t kOutputBeforePause = 1024 * 1024;

  RpcServer(platform::UniqueFd listener, Handler handler);

  // Queues a line for every connected client.
  void Broadcast(const std::string& line);
  // Serves until `stopFd` becomes readable; runs `tick` about every `tickEvery`.
  void Run(int stopFd, std::chrono::milliseconds tickEvery, const std::function<void()>& tick);
  // Sends what is queued, waiting at most `grace`, then closes every connection.
  void Shutdown(std::chrono::milliseconds grace);

  size_t ClientCount() const { return clients_.size(); }

 private:
  struct Client {
    platform::UniqueFd fd;
    viewer::jsonrpc::LineBuffer in;
    std::string out;
    size_t outOff = 0;
    bool closeWhenSent = false;
    bool dead = false;
    bool backlog = false;  // complete requests wait in `in`
    size_t Unsent() const { return out.size() - outOff; }
  };
  void Accept();
  void ReadFrom(Client& c);
  void Answer(Client& c);
  void WriteTo(Client& c);
  void Queue(Client& c, const std::string& line);

  platform::UniqueFd listener_;
  Handler handler_;
  std::list<Client> clients_;
};

}  // namespace sim
