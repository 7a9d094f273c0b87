// The channel streams' hub against a stand-in for the plug-in's stream port: a real TCP
// listener in the test that greets like the plug-in (HTTP head, empty line, banner) and then
// sends packets.
#include "portico/pages/players/channel_stream_hub.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr std::string_view kGreeting =
    "HTTP/1.1 200 OK\r\nServer: Telarion (Windows)\r\nContent-Type: video/mpeg2\r\n\r\n\r\nWelcome to TcpSrv\r\n";

std::string Packets(int count, uint8_t first) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    std::string packet(188, static_cast<char>(first + i));
    packet[0] = 0x47;
    out += packet;
  }
  return out;
}

// A PAT packet that lists one programme (the plug-in rebuilds the table for its one service).
std::string PatPacket(uint16_t programme) {
  std::string p(188, '\xFF');
  const uint8_t head[] = {0x47, 0x40, 0x00, 0x10, 0x00,                     // PUSI, PID 0, payload; pointer 0
                          0x00, 0xB0, 0x0D, 0x03, 0xE9, 0xC1, 0x00, 0x00,  // table 0, length 13, TS 1001
                          static_cast<uint8_t>(programme >> 8), static_cast<uint8_t>(programme), 0xF0, 0x00,
                          0x00, 0x00, 0x00, 0x00};                          // PMT PID 0x1000, CRC (not checked)
  p.replace(0, sizeof head, reinterpret_cast<const char*>(head), sizeof head);
  return p;
}

// The plug-in's side: accepts connections and keeps the last.
struct FakePlugin {
  explicit FakePlugin(asio::io_context& io) : acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) { Accept(); }
  void Accept() {
    acceptor.async_accept([this](boost::system::error_code ec, tcp::socket s) {
      if (ec) return;
      ++accepted;
      peer = std::make_shared<tcp::socket>(std::move(s));
      Accept();
    });
  }
  void Send(std::string bytes) {
    auto data = std::make_shared<std::string>(std::move(bytes));
    asio::async_write(*peer, asio::buffer(*data), [data](boost::system::error_code, size_t) {});
  }
  uint16_t Port() const { return acceptor.local_endpoint().port(); }
  tcp::acceptor acceptor;
  std::shared_ptr<tcp::socket> peer;
  int accepted = 0;
};

// A player: asks for the next piece as soon as it has one, unless told to stall.
struct Reader {
  explicit Reader(std::shared_ptr<portico::StreamingBody> b) : body(std::move(b)) {}
  void Pull() {
    body->Next([this](std::string_view piece) {
      if (piece.empty()) {
        ended = true;
        return;
      }
      received.append(piece);
      ++pieces;
      if (!stalled) Pull();
    });
  }
  std::shared_ptr<portico::StreamingBody> body;
  std::string received;
  int pieces = 0;
  bool ended = false;
  bool stalled = false;
};

bool RunUntil(asio::io_context& io, const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done() && std::chrono::steady_clock::now() < until) {
    io.restart();
    io.run_for(std::chrono::milliseconds(5));
  }
  return done();
}

// Lets what was sent arrive.
void Settle(asio::io_context& io) {
  io.restart();
  io.run_for(std::chrono::milliseconds(50));
}

class ChannelStreamHubTest : public ::testing::Test {
 protected:
  std::shared_ptr<portico::ChannelStreamHub> MakeHub(size_t backlog = 8 * 1024 * 1024) {
    portico::ChannelStreamHub::Options o;
    o.port = plugin_.Port();
    o.startPlugin = [this] { ++starts_; };
    o.playerBacklogLimit = backlog;
    o.connectWithin = std::chrono::milliseconds(300);
    return portico::ChannelStreamHub::Create(io_, o);
  }
  asio::io_context io_;
  FakePlugin plugin_{io_};
  int starts_ = 0;
};

TEST_F(ChannelStreamHubTest, PlayersShareOneConnectionAndGetWholePacketsWithoutTheTextHead) {
  auto hub = MakeHub();
  Reader a(hub->Join()), b(hub->Join());
  a.Pull();
  b.Pull();
  ASSERT_TRUE(RunUntil(io_, [&] { return plugin_.peer != nullptr; }));
  // The head and the first packet split across writes, the second packet cut in two.
  const std::string packets = Packets(5, 1);
  plugin_.Send(std::string(kGreeting.substr(0, 20)));
  Settle(io_);
  plugin_.Send(std::string(kGreeting.substr(20)) + packets.substr(0, 300));
  RunUntil(io_, [&] { return a.received.size() >= 188; });
  plugin_.Send(packets.substr(300));
  ASSERT_TRUE(RunUntil(io_, [&] { return a.received.size() == packets.size() && b.received.size() == packets.size(); }));
  EXPECT_EQ(a.received, packets);
  EXPECT_EQ(b.received, packets);
  EXPECT_EQ(plugin_.accepted, 1);
  EXPECT_EQ(starts_, 1);

  // A player joining later starts on a packet boundary.
  Reader c(hub->Join());
  c.Pull();
  plugin_.Send(Packets(2, 50).substr(0, 100));
  Settle(io_);
  plugin_.Send(Packets(2, 50).substr(100));
  ASSERT_TRUE(RunUntil(io_, [&] { return c.received.size() == 376; }));
  EXPECT_EQ(c.received, Packets(2, 50));
  EXPECT_EQ(plugin_.accepted, 1);
}

TEST_F(ChannelStreamHubTest, APlayerThatSwitchedStartsAtTheFirstTableOfItsService) {
  auto hub = MakeHub();
  Reader any(hub->Join()), switched(hub->Join(102));
  any.Pull();
  switched.Pull();
  ASSERT_TRUE(RunUntil(io_, [&] { return plugin_.peer != nullptr; }));
  const std::string before = PatPacket(101) + Packets(3, 1), after = PatPacket(102) + Packets(3, 9);
  plugin_.Send(std::string(kGreeting) + before);
  Settle(io_);
  plugin_.Send(Packets(1, 20).substr(0, 100));  // the new table arrives in the same piece as other bytes
  Settle(io_);
  plugin_.Send(Packets(1, 20).substr(100) + after);
  const std::string all = before + Packets(1, 20) + after;
  ASSERT_TRUE(RunUntil(io_, [&] { return any.received.size() == all.size() && switched.received.size() == after.size(); }));
  EXPECT_EQ(any.received, all);
  EXPECT_EQ(switched.received, after);

  // A service that never comes: after the wait the player gets the stream anyway.
  portico::ChannelStreamHub::Options o;
  o.port = plugin_.Port();
  o.serviceWait = std::chrono::milliseconds(0);
  auto impatient = portico::ChannelStreamHub::Create(io_, o);
  Reader late(impatient->Join(999));
  late.Pull();
  ASSERT_TRUE(RunUntil(io_, [&] { return plugin_.accepted == 2; }));
  plugin_.Send(std::string(kGreeting) + before);
  EXPECT_TRUE(RunUntil(io_, [&] { return late.received == before; }));
}

TEST_F(ChannelStreamHubTest, APlayerThatStopsReadingIsDroppedWithoutHoldingUpTheOthers) {
  auto hub = MakeHub(64 * 1024);
  Reader fast(hub->Join()), slow(hub->Join());
  slow.stalled = true;
  fast.Pull();
  slow.Pull();
  ASSERT_TRUE(RunUntil(io_, [&] { return plugin_.peer != nullptr; }));
  plugin_.Send(std::string(kGreeting));
  const std::string block = Packets(100, 0);  // 18.8 kB
  for (int i = 0; i < 10; ++i) plugin_.Send(block);
  ASSERT_TRUE(RunUntil(io_, [&] { return fast.received.size() == 10 * block.size(); }));
  EXPECT_EQ(hub->PlayerCount(), 1u);
  // The stalled one gets what it had been handed, then the end when it asks again.
  slow.stalled = false;
  slow.Pull();
  EXPECT_TRUE(slow.ended);
  EXPECT_LT(slow.received.size(), 64u * 1024);
}

TEST_F(ChannelStreamHubTest, RefusalOrNoPluginEndsThePlayersAndTheLastOneLeavingCloses) {
  {
    auto hub = MakeHub();
    Reader a(hub->Join());
    a.Pull();
    ASSERT_TRUE(RunUntil(io_, [&] { return plugin_.peer != nullptr; }));
    plugin_.Send("HTTP/1.1 200 OK\r\n\r\n\r\nSorry, too many clients\r\n");
    ASSERT_TRUE(RunUntil(io_, [&] { return a.ended; }));
    EXPECT_TRUE(a.received.empty());
  }
  {
    auto hub = MakeHub();
    plugin_.peer.reset();
    Reader a(hub->Join());
    a.Pull();
    ASSERT_TRUE(RunUntil(io_, [&] { return plugin_.peer != nullptr; }));
    auto peer = plugin_.peer;
    a.body.reset();  // the last player goes: the plug-in sees its client close
    char byte;
    boost::system::error_code ec;
    Settle(io_);
    asio::read(*peer, asio::buffer(&byte, 1), ec);  // the request line first
    std::string rest(64, '\0');
    size_t n = 0;
    do n = peer->read_some(asio::buffer(rest), ec); while (!ec && n > 0);
    EXPECT_EQ(ec, asio::error::eof);
  }
  {
    // Nothing listens: retried until the deadline, then the end.
    const uint16_t port = plugin_.Port();
    plugin_.acceptor.close();
    portico::ChannelStreamHub::Options o;
    o.port = port;
    o.connectWithin = std::chrono::milliseconds(200);
    auto hub = portico::ChannelStreamHub::Create(io_, o);
    Reader a(hub->Join());
    a.Pull();
    EXPECT_TRUE(RunUntil(io_, [&] { return a.ended; }));
  }
}

}  // namespace
