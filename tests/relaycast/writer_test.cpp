// The stream writer against a fake host window and real loopback clients.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "relaycast/ts_relay_writer.h"
#include "relaycast/plugin_state.h"
#include "tests/relaycast/tcp_client.h"
#include "tests/relaycast/ts_fixture.h"

namespace {

using namespace relaytest;
using namespace std::chrono_literals;
using relaycast::PluginState;
using relaycast::TsRelayWriter;
using relaycast::TunerRecord;

// Each writer opens a message window; keep them away from the session's other programs.
class PrivateRuntimeDir : public ::testing::Environment {
 public:
  // GoogleTest runs this before the first test, so the variable is in place before any writer
  // exists.
  void SetUp() override {
    char dir[] = "/tmp/relay-writer-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    path_ = dir;
    setenv("TELARION_RUNTIME_DIR", dir, 1);
  }
  void TearDown() override {
    // With an error code the removal does not throw, and a leftover directory fails no test.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

 private:
  std::filesystem::path path_;
};
// Registered during static initialization, ahead of RUN_ALL_TESTS. GoogleTest takes ownership of
// the object.
const auto* const kRuntimeDir = ::testing::AddGlobalTestEnvironment(new PrivateRuntimeDir);

const std::string kGreeting = std::string(TsRelayWriter::kHeader) + "\r\nWelcome to TcpSrv\r\n";
const std::string kRefusal = std::string(TsRelayWriter::kHeader) + "\r\nSorry, too many clients\r\n";
// 64 packets, 12032 bytes: the unit in which clients receive the stream.
constexpr size_t kBlock = 64 * 188;

struct FakeHost {
  // Must stay the first member, since Send casts the window pointer back to the FakeHost around
  // it.
  RelaycastHostWindow window{&FakeHost::Send};
  // The lowest answer that gets a host accepted.
  intptr_t check_answer = 770;
  struct Request {
    uintptr_t wparam;
    uint16_t pid;
  };
  std::vector<Request> requests;

  static intptr_t Send(RelaycastHostWindow* w, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    auto* self = reinterpret_cast<FakeHost*>(w);
    if (message != RELAYCAST_HOST_MESSAGE) return 0;
    if (wparam == RELAYCAST_HOST_CHECK) return self->check_answer;
    const auto* request = reinterpret_cast<const RelaycastFilterRequest*>(lparam);
    self->requests.push_back({wparam, request->Pid});
    return 0;
  }
  // Keeps the order of the requests and does not subtract later removals.
  std::vector<uint16_t> Added() const {
    std::vector<uint16_t> pids;
    for (const auto& r : requests)
      if (r.wparam == RELAYCAST_HOST_ADD_FILTER) pids.push_back(r.pid);
    return pids;
  }
};

// The clock runs on the video PID, so this service needs one filter fewer than it has PID fields.
TunerRecord Service() {
  TunerRecord t;
  t.SetServiceID(2);
  t.SetPmtPID(0x100);
  t.SetVideoPID(0x101);
  t.SetAudioPID(0x102);
  t.SetPcrPID(0x101);
  return t;
}

// The host handle is set before the writer is made. On the way out, Shutdown runs with Serial
// held, but the writer is destroyed after the lock is released, while plugin and host still exist.
struct Relay {
  Relay() {
    plugin.SetAppHandle(reinterpret_cast<uintptr_t>(&host.window));
    writer = std::make_unique<TsRelayWriter>(plugin);
  }
  ~Relay() {
    {
      std::lock_guard lock(plugin.Serial);
      writer->Shutdown();
    }
    writer.reset();
  }
  void Start(uint16_t port) {
    std::lock_guard lock(plugin.Serial);
    writer->SetPort(port);
    writer->SetActive(true);
  }
  // Takes Serial for each packet rather than for a whole run, so other threads can get in between.
  void Packet(const relaytest::Packet& p) {
    std::lock_guard lock(plugin.Serial);
    writer->HandlePacket(p.data(), 188);
  }
  // Packets of the video PID carrying a running number, so a reader can tell what it missed.
  void Numbered(uint32_t first, uint32_t count) {
    for (uint32_t n = first; n < first + count; ++n) {
      auto p = PayloadPacket(0x101, static_cast<uint8_t>(n));
      // The number fills the first four payload bytes in native byte order; NumberOf reads it back
      // the same way.
      std::memcpy(p.data() + 4, &n, sizeof n);
      Packet(p);
    }
  }
  FakeHost host;
  PluginState plugin;
  std::unique_ptr<TsRelayWriter> writer;
};

std::string AsText(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

uint32_t NumberOf(const uint8_t* packet) {
  uint32_t n;
  std::memcpy(&n, packet + 4, sizeof n);
  return n;
}

TEST(PluginHost, CheckAnswerAbove769AcceptsTheHost) {
  // The answer is compared as a signed number, so -5 is refused. PID 17, recorded before there was
  // a host, is not sent on once one is accepted: the host sees 18 alone.
  for (intptr_t answer : {769, 770, -5, 100000}) {
    FakeHost host;
    host.check_answer = answer;
    PluginState plugin;
    plugin.AddPidFilter(17);  // before any host: only recorded
    plugin.SetAppHandle(reinterpret_cast<uintptr_t>(&host.window));
    EXPECT_EQ(plugin.HostAccepted, answer > 769) << answer;
    plugin.AddPidFilter(18);
    EXPECT_EQ(plugin.RequestedPIDs, (std::vector<uint16_t>{17, 18}));
    EXPECT_EQ(host.Added(), answer > 769 ? std::vector<uint16_t>{18} : std::vector<uint16_t>{}) << answer;
  }
}

TEST(Writer, RetuneRequestsTheServicePids) {
  struct Case {
    const char* name;
    uint16_t pmt, video, audio, pcr;
    std::vector<uint16_t> requested;
  } cases[] = {
      {"separate clock PID", 0x100, 0x101, 0x102, 0x1FF, {0, 0x102, 0x101, 0x1FF, 0x100}},
      {"clock on the video PID", 0x100, 0x101, 0x102, 0x101, {0, 0x102, 0x101, 0x100}},
      {"no valid PID", 0, 8191, 0, 0x2000, {0}},
  };
  // Expected order is PAT, audio, video, clock, PMT, with a repeated PID asked for once. In the
  // last case 0, 8191 (the null packet PID) and 0x2000 (beyond 13 bits) all drop out, while PID 0
  // for the PAT remains.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Relay relay;
    TunerRecord t;
    t.SetPmtPID(c.pmt);
    t.SetVideoPID(c.video);
    t.SetAudioPID(c.audio);
    t.SetPcrPID(c.pcr);
    relay.plugin.CurrentTuner = t;
    relay.Start(FreePort());
    EXPECT_EQ(relay.host.Added(), c.requested);
    EXPECT_EQ(relay.plugin.RequestedPIDs, c.requested);
  }
}

TEST(Writer, IgnoresStartWithoutAcceptedHostAndSecondStart) {
  Relay relay;
  relay.host.check_answer = 769;
  // The Relay constructor already got 770; setting the handle again repeats the check with the new
  // answer.
  relay.plugin.SetAppHandle(reinterpret_cast<uintptr_t>(&relay.host.window));
  relay.Start(FreePort());
  EXPECT_FALSE(relay.writer->Active());
  EXPECT_TRUE(relay.host.requests.empty());

  relay.host.check_answer = 770;
  relay.plugin.SetAppHandle(reinterpret_cast<uintptr_t>(&relay.host.window));
  relay.Start(FreePort());
  const auto first = relay.host.requests.size();
  relay.Start(FreePort());
  EXPECT_EQ(relay.host.requests.size(), first) << "a second start does nothing";
}

TEST(Writer, StreamsWholeBlocksWithRebuiltTablesToAClient) {
  Relay relay;
  relay.plugin.CurrentTuner = Service();
  const uint16_t port = FreePort();
  relay.Start(port);
  uint8_t pat_cc = 0, pmt_cc = 0;
  const auto pat = Packetize(PatSection(1, 3, {{1, 0x200}, {2, 0x100}}), 0, pat_cc);
  relay.Numbered(0, 100);  // nobody connected yet: dropped, not parsed
  for (const auto& p : pat) relay.Packet(p);

  TcpClient client;
  ASSERT_TRUE(client.Connect(port));
  EXPECT_EQ(AsText(client.Read(kGreeting.size())), kGreeting);

  // Sent again because the first copy came before any client. The counter runs on, and the decoder
  // must later find exactly one PAT.
  for (const auto& p : Packetize(PatSection(1, 3, {{1, 0x200}, {2, 0x100}}), 0, pat_cc)) relay.Packet(p);
  // PID 0x103 is absent from the tuner record, so a filter for it can come from this table alone.
  // The private stream on 0x104 carries a teletext descriptor.
  const auto pmt = PmtSection(2, 1, 0x101, {}, {{0x02, 0x101, {}}, {0x03, 0x102, {}}, {0x04, 0x103, {}}, {0x06, 0x104, {0x56, 0x00}}});
  for (const auto& p : Packetize(pmt, 0x100, pmt_cc)) relay.Packet(p);
  // One PAT packet, one PMT packet and 126 numbered ones make 128, exactly two blocks; with fewer,
  // the second block would stay incomplete and the read below would run short.
  relay.Numbered(1000, 2 * 64 - 2);
  EXPECT_EQ(relay.host.Added().back(), 0x103) << "the PMT's second audio stream is requested";

  const auto stream = client.Read(2 * kBlock, 5s);
  ASSERT_EQ(stream.size(), 2 * kBlock);
  PsiDecoder decoder(2);
  uint32_t expected = 1000;
  for (size_t at = 0; at < stream.size(); at += 188) {
    const uint8_t* p = stream.data() + at;
    ASSERT_EQ(p[0], 0x47) << at;
    decoder.Push(p, 0x100);
    if ((((p[1] & 0x1F) << 8) | p[2]) == 0x101) {
      // Numbers must begin at 1000 without a gap, which also shows that none of the first hundred
      // was kept for the client.
      EXPECT_EQ(NumberOf(p), expected++);
    }
  }
  EXPECT_EQ(expected, 1000u + 2 * 64 - 2);
  EXPECT_TRUE(decoder.errors.empty());
  ASSERT_EQ(decoder.pats.size(), 1u);
  EXPECT_EQ(decoder.pats[0].programs.size(), 1u);
  ASSERT_EQ(decoder.pmts.size(), 1u);
  EXPECT_EQ(decoder.pmts[0].streams.size(), 3u) << "video, both audio streams, no teletext";
}

TEST(Writer, SeventhClientIsRefusedWhileSixContinue) {
  Relay relay;
  relay.plugin.CurrentTuner = Service();
  const uint16_t port = FreePort();
  relay.Start(port);
  std::vector<TcpClient> clients(6);
  // Reading each greeting before the next connect makes sure all six are admitted before the
  // seventh arrives.
  for (auto& c : clients) {
    ASSERT_TRUE(c.Connect(port));
    ASSERT_EQ(AsText(c.Read(kGreeting.size())), kGreeting);
  }
  TcpClient seventh;
  ASSERT_TRUE(seventh.Connect(port));
  EXPECT_EQ(AsText(seventh.Read(kRefusal.size())), kRefusal);
  EXPECT_TRUE(seventh.WaitClosed());

  relay.Numbered(0, 64);
  for (auto& c : clients) {
    const auto block = c.Read(kBlock);
    ASSERT_EQ(block.size(), kBlock);
    // The last packet of the block, to show that it arrived whole.
    EXPECT_EQ(NumberOf(block.data() + 63 * 188), 63u);
  }
}

TEST(Writer, StalledClientLosesItsBacklogWhileOthersGetEverything) {
  Relay relay;
  relay.plugin.CurrentTuner = Service();
  const uint16_t port = FreePort();
  relay.Start(port);
  TcpClient stalled, live;
  stalled.SetReceiveBuffer(4096);
  ASSERT_TRUE(stalled.Connect(port));
  ASSERT_TRUE(live.Connect(port));
  ASSERT_EQ(live.Read(kGreeting.size()).size(), kGreeting.size());

  // Far more than the backlog limit plus what the kernel buffers.
  constexpr uint32_t kPackets = 64 * 2000;  // about 24 MB
  // Has to read while packets are being fed, or this client would build up a backlog as well. A
  // failed ASSERT leaves only the lambda, so the join still returns.
  std::thread reader([&] {
    uint32_t expected = 0;
    while (expected < kPackets) {
      const auto block = live.Read(kBlock);
      ASSERT_EQ(block.size(), kBlock);
      for (size_t at = 0; at < kBlock; at += 188) ASSERT_EQ(NumberOf(block.data() + at), expected++);
    }
  });
  relay.Numbered(0, kPackets);
  reader.join();

  const auto greeting = stalled.Read(kGreeting.size());
  ASSERT_EQ(AsText(greeting), kGreeting);
  // Whatever the stalled client still gets is a subset with a hole where its backlog was dropped.
  uint32_t previous = 0;
  bool gap = false;
  size_t got = 0;
  // Ends at the first half second that does not bring a full packet.
  for (;;) {
    const auto chunk = stalled.Read(188, 500ms);
    if (chunk.size() < 188) break;
    ++got;
    const uint32_t n = NumberOf(chunk.data());
    // The first packet has no predecessor to compare with, so a hole before it is not counted.
    if (got > 1 && n != previous + 1) gap = true;
    previous = n;
  }
  EXPECT_TRUE(gap);
  EXPECT_LT(got * 188, size_t{kPackets} * 188 / 2);
}

TEST(Writer, PortChangesOnlyBeforeTheFirstClientAndAtTheNextStart) {
  Relay relay;
  const uint16_t first = FreePort(), second = FreePort(), third = FreePort();
  relay.Start(first);
  {
    std::lock_guard lock(relay.plugin.Serial);
    // No client has connected yet, so the new port is taken, but the open listener stays where it
    // is until the stop and start below.
    relay.writer->SetPort(second);
    EXPECT_EQ(relay.writer->ListeningPort(), first);
    relay.writer->SetActive(false);
    relay.writer->SetActive(true);
    EXPECT_EQ(relay.writer->ListeningPort(), second);
  }
  TcpClient client;
  ASSERT_TRUE(client.Connect(second));
  ASSERT_EQ(client.Read(kGreeting.size()).size(), kGreeting.size());
  // Declared after the Relay and so released before its destructor, which locks Serial itself.
  std::lock_guard lock(relay.plugin.Serial);
  relay.writer->SetPort(third);
  // Once a client has been connected, a new port is not even stored.
  EXPECT_EQ(relay.writer->Port(), second);
}

TEST(Writer, RegisteredMessageAnswersOneForEveryWParam) {
  Relay relay;
  relay.plugin.CurrentTuner = Service();
  const uint16_t port = FreePort();
  auto send = [&](uintptr_t wparam, intptr_t lparam, uint32_t number) {
    relaycast::HostMessage m;
    m.Msg = number;
    m.WParam = wparam;
    m.LParam = lparam;
    return relay.writer->Dispatch(m);
  };
  const uint32_t relay_message = relay.writer->RelayMessage();
  EXPECT_EQ(send(RELAYCAST_SET_PORT, port, relay_message), 1);
  EXPECT_EQ(send(RELAYCAST_SET_AC3, 1, relay_message), 1);
  EXPECT_TRUE(relay.plugin.Builder.ConvertAC3);
  EXPECT_EQ(send(RELAYCAST_SET_ACTIVE, 1, relay_message), 1);
  EXPECT_TRUE(relay.writer->Active());
  EXPECT_EQ(relay.writer->ListeningPort(), port);
  // Here just the answer is checked: the message number decides it, not the WParam.
  EXPECT_EQ(send(1028, 5, relay_message), 1);
  EXPECT_EQ(send(RELAYCAST_SET_ACTIVE, 1, relay_message + 1), 0) << "another message is not handled";
  EXPECT_EQ(send(RELAYCAST_SET_ACTIVE, 0, relay_message), 1);
  EXPECT_FALSE(relay.writer->Active());
  // Stopping ends with a request to remove the filters, which carries 8191 in its PID field.
  EXPECT_EQ(relay.host.requests.back().wparam, uintptr_t{RELAYCAST_HOST_REMOVE_FILTERS});
  EXPECT_EQ(relay.host.requests.back().pid, 8191);
}

}  // namespace
