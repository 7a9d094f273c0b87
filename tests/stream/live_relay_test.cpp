// The relay of a client's broadcast to the in-page player: bytes pass as they come, a broadcast
// that answers 404 at its opening is asked again, and the broadcast stops once its last relay
// has been gone for the grace time.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <thread>

#include "fake_vlc.h"
#include "portico/stream/stream_choices.h"
#include "portico/stream/stream_service.h"

using namespace std::chrono_literals;
using stream_testing::FakeVlc;

namespace {

// A broadcast stand-in on a loopback port: answers its first connection with 404 (not ready),
// the next with 200 and `body` in two writes.
class BroadcastStandIn {
 public:
  explicit BroadcastStandIn(std::string body) : body_(std::move(body)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 4);
    socklen_t length = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~BroadcastStandIn() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  uint16_t Port() const { return port_; }
  int connections = 0;

 private:
  void Serve() {
    for (;;) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char request[1024];
      recv(c, request, sizeof request, 0);
      if (++connections == 1) {
        send(c, "HTTP/1.0 404 Not Found\r\n\r\n", 26, MSG_NOSIGNAL);
      } else {
        std::string head = "HTTP/1.0 200 OK\r\nContent-Type: video/mp2t\r\n\r\n" + body_.substr(0, 10);
        send(c, head.data(), head.size(), MSG_NOSIGNAL);
        std::this_thread::sleep_for(20ms);
        send(c, body_.data() + 10, body_.size() - 10, MSG_NOSIGNAL);
      }
      close(c);
    }
  }
  std::string body_;
  int fd_;
  uint16_t port_;
  std::thread thread_;
};

class LiveRelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeVlc::Reset();
    portico::stream::StreamService::Options options;
    options.settingsFile = [] { return std::string("/nonexistent/webstreaming.ini"); };
    options.library = FakeVlc::Bind;
    options.idleStop = 100ms;
    service_ = portico::stream::StreamService::Create(io_, options);
  }
  // Pulls the body piece by piece until it ends.
  std::string ReadAll(portico::StreamingBody& body) {
    std::string all;
    bool ended = false;
    std::function<void()> pull = [&] {
      body.Next([&](std::string_view piece) {
        if (piece.empty()) {
          ended = true;
          return;
        }
        all.append(piece);
        pull();
      });
    };
    pull();
    while (!ended && io_.run_one_for(5s)) {
    }
    return all;
  }
  void RunFor(std::chrono::milliseconds time) {
    io_.restart();
    io_.run_for(time);
  }

  boost::asio::io_context io_;
  std::shared_ptr<portico::stream::StreamService> service_;
};

TEST_F(LiveRelayTest, PassesTheBroadcastOnAndStopsItAfterTheLastRelayIsGone) {
  const std::string body(5000, 'x');
  BroadcastStandIn broadcast(body + "end");
  const auto preset = portico::stream::BuiltInPresets()[0];
  service_->StartBroadcast("10.0.0.5", "http://127.0.0.1:2349", broadcast.Port(), preset);

  EXPECT_EQ(service_->OpenRelay("10.0.0.6", broadcast.Port()), nullptr) << "another client's broadcast";
  EXPECT_EQ(service_->OpenRelay("10.0.0.5", broadcast.Port() + 1), nullptr) << "a port it does not run on";

  auto first = service_->OpenRelay("10.0.0.5", broadcast.Port());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(ReadAll(*first), body + "end");
  EXPECT_EQ(broadcast.connections, 2);  // the 404 of the opening was asked again

  // A reload within the grace time keeps the broadcast.
  auto second = service_->OpenRelay("10.0.0.5", broadcast.Port());
  first.reset();
  RunFor(150ms);
  EXPECT_TRUE(FakeVlc::Only("stop").empty());
  EXPECT_EQ(service_->RelayCount("10.0.0.5"), 1);

  second.reset();
  RunFor(50ms);
  EXPECT_TRUE(FakeVlc::Only("stop").empty());
  RunFor(150ms);
  EXPECT_EQ(FakeVlc::Only("stop"), (std::vector<std::string>{"stop 10.0.0.5"}));
  EXPECT_TRUE(service_->Broadcasts().Broadcasts().empty());
}

TEST_F(LiveRelayTest, ANewStartIsNotStoppedByTheRelaysOfTheOldOne) {
  BroadcastStandIn broadcast("data");
  const auto preset = portico::stream::BuiltInPresets()[0];
  service_->StartBroadcast("10.0.0.5", "/a.ts", broadcast.Port(), preset);
  auto relay = service_->OpenRelay("10.0.0.5", broadcast.Port());
  service_->StartBroadcast("10.0.0.5", "/b.ts", broadcast.Port(), preset);
  relay.reset();
  RunFor(200ms);
  EXPECT_EQ(FakeVlc::Only("stop").size(), 1u);  // only the replacement's own stop of the old one
  EXPECT_EQ(service_->Broadcasts().Broadcasts(), (std::vector<std::string>{"10.0.0.5"}));
}

}  // namespace
