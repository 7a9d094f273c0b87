// The plug-in as a host sees it: the real library loaded with dlopen, a host window that
// records requests, and the registered message sent through the session's message windows.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/window_messages.h"
#include "relaycast/host_abi.h"
#include "relaycast/tuner_record.h"
#include "tests/relaycast/tcp_client.h"

namespace {

using namespace std::chrono_literals;

// The window has to stay the first member: Send receives a pointer to it and casts that back to
// the whole object.
struct RecordingHost {
  RelaycastHostWindow window{&RecordingHost::Send};
  // 770 is enough for the plug-in to ask for packets; the last test answers 769, which is not.
  intptr_t check_answer = 770;
  struct Request {
    uintptr_t wparam;
    uint16_t pid;
    RelaycastPacketCallback callback;
  };
  std::vector<Request> requests;
  // Any request other than the check is read as a filter request, so lparam must then point to
  // one. Its fields are copied out because the request belongs to the caller and may be gone once
  // this returns.
  static intptr_t Send(RelaycastHostWindow* w, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    auto* self = reinterpret_cast<RecordingHost*>(w);
    if (message != RELAYCAST_HOST_MESSAGE) return 0;
    if (wparam == RELAYCAST_HOST_CHECK) return self->check_answer;
    const auto* r = reinterpret_cast<const RelaycastFilterRequest*>(lparam);
    self->requests.push_back({wparam, r->Pid, r->Callback});
    return 0;
  }
};

class LoadedPlugin : public ::testing::Test {
 protected:
  // The library is loaded once for the whole suite, so its state passes from one test to the next;
  // a test that sends the start event has to send the stop event too. The environment variable is
  // set before dlopen, so code that runs during loading already sees it. mkdtemp writes the final
  // name into the array, which therefore can't be a string literal.
  static void SetUpTestSuite() {
    char dir[] = "/tmp/relay-exports-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    runtime_ = new std::filesystem::path(dir);
    setenv("TELARION_RUNTIME_DIR", dir, 1);
    library_ = dlopen(RELAY_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
  }
  static void TearDownTestSuite() {
    // With an error code, a failed removal doesn't throw out of the teardown.
    std::error_code ec;
    std::filesystem::remove_all(*runtime_, ec);
    delete runtime_;
  }
  // The caller names the function type, and nothing checks it against the library; a name that
  // isn't exported gives null.
  template <class F>
  static F Export(const char* name) {
    return reinterpret_cast<F>(dlsym(library_, name));
  }
  // Sends the registered message to every window, as the web interface does; the plug-in's
  // answer, or none when no window took it.
  static std::optional<int64_t> Relay(int64_t wparam, int64_t lparam) {
    const uint32_t message = platform::RegisterWindowMessage(RELAYCAST_MESSAGE_NAME);
    // If several windows answer, the last answer wins.
    std::optional<int64_t> answer;
    for (auto window : platform::EnumerateWindows())
      if (auto r = platform::SendMessageTimeout(window, message, wparam, lparam, 2000ms)) answer = r;
    return answer;
  }

  static inline void* library_ = nullptr;
  static inline std::filesystem::path* runtime_ = nullptr;
};

TEST_F(LoadedPlugin, ExportsItsNamesWithCLinkage) {
  EXPECT_STREQ(Export<RelaycastTextFunction>("PluginName")(), "Relaycaster");
  EXPECT_STREQ(Export<RelaycastTextFunction>("Version")(), "1.0.0");
  EXPECT_STREQ(Export<RelaycastTextFunction>("LibTyp")(), "Plugin");
  EXPECT_GT(std::string(Export<RelaycastTextFunction>("Copyright")()).size(), 0u);
  EXPECT_NE(Export<RelaycastSetMenuHandleFunction>("SetMenuHandle"), nullptr);
  // The request has no padding: 2 + 8 + 2 = 12 bytes with 8-byte pointers, where natural alignment
  // would give 24. Host and plug-in must agree on this.
  EXPECT_EQ(sizeof(RelaycastFilterRequest), 2 + sizeof(void*) + 2);
}

// Walks through one session in order: a tune before any writer exists, start, activation, untune
// and stop. Each step relies on the state the one before it left in the plug-in.
TEST_F(LoadedPlugin, FollowsTheHostThroughItsEventsAndTheRegisteredMessage) {
  auto set_app_handle = Export<RelaycastSetAppHandleFunction>("SetAppHandle");
  auto event = Export<RelaycastEventMsgFunction>("EventMsg");
  auto packet_callback = Export<RelaycastPacketCallback>("PacketCallback");
  RecordingHost host;
  set_app_handle(reinterpret_cast<uintptr_t>(&host.window), 0);

  relaycast::TunerRecord tuner;
  tuner.SetServiceID(2);
  tuner.SetPmtPID(0x100);
  tuner.SetVideoPID(0x101);
  tuner.SetAudioPID(0x102);
  tuner.SetPcrPID(0x101);
  EXPECT_EQ(event(RELAYCAST_EVENT_TUNE, tuner.bytes), 0) << "kept until a writer starts";
  // Codes the plug-in has no use for, and an untune without a writer, are answered with 0 like the
  // others.
  for (int code : {1, 2, 1000, int{RELAYCAST_EVENT_UNTUNE}}) EXPECT_EQ(event(code, nullptr), 0);
  EXPECT_FALSE(Relay(RELAYCAST_SET_ACTIVE, 1)) << "no writer, no window";
  EXPECT_TRUE(host.requests.empty());
  uint8_t packet[188] = {0x47};
  EXPECT_EQ(packet_callback(packet), 1);

  EXPECT_EQ(event(RELAYCAST_EVENT_START, nullptr), 0);
  EXPECT_EQ(event(RELAYCAST_EVENT_UNTUNE, nullptr), 0);
  EXPECT_TRUE(host.requests.empty()) << "998 with an inactive writer sends nothing";

  // The port is set before activation, because activating is what makes the writer listen on it.
  const uint16_t port = relaytest::FreePort();
  EXPECT_EQ(Relay(RELAYCAST_SET_PORT, port), 1);
  EXPECT_EQ(Relay(RELAYCAST_SET_AC3, 0), 1);
  EXPECT_EQ(Relay(1028, 7), 1) << "unknown wParam: handled, result 1";
  EXPECT_EQ(Relay(RELAYCAST_SET_ACTIVE, 1), 1);
  std::vector<uint16_t> added;
  for (const auto& r : host.requests) {
    EXPECT_EQ(r.callback, packet_callback);
    if (r.wparam == RELAYCAST_HOST_ADD_FILTER) added.push_back(r.pid);
  }
  // PAT, audio, video and PMT, in that order. The PCR shares PID 0x101 with the video, and that
  // PID is requested once.
  EXPECT_EQ(added, (std::vector<uint16_t>{0, 0x102, 0x101, 0x100})) << "the record from before the start";
  relaytest::TcpClient client;
  EXPECT_TRUE(client.Connect(port, 2s));
  EXPECT_EQ(packet_callback(packet), 1);

  // Emptied so that the untune's single request can be counted alone.
  host.requests.clear();
  EXPECT_EQ(event(RELAYCAST_EVENT_UNTUNE, nullptr), 0);
  ASSERT_EQ(host.requests.size(), 1u);
  EXPECT_EQ(host.requests[0].wparam, uintptr_t{RELAYCAST_HOST_REMOVE_FILTERS});
  // 8191 is 0x1FFF, the highest 13-bit PID; the removal carries it in place of one filter's PID.
  EXPECT_EQ(host.requests[0].pid, 8191);

  EXPECT_EQ(event(RELAYCAST_EVENT_STOP, nullptr), 0);
  EXPECT_TRUE(client.WaitClosed(2s)) << "stopping the writer closes its clients";
  // The window goes away with the writer, so no one is left to answer.
  EXPECT_FALSE(Relay(RELAYCAST_SET_ACTIVE, 1));
}

// The writer still exists and answers its settings messages with 1, but activating it neither
// opens the port nor sends a filter request.
TEST_F(LoadedPlugin, HostAnsweringAtMost769IsNeverAskedForPackets) {
  auto set_app_handle = Export<RelaycastSetAppHandleFunction>("SetAppHandle");
  auto event = Export<RelaycastEventMsgFunction>("EventMsg");
  RecordingHost host;
  host.check_answer = 769;
  set_app_handle(reinterpret_cast<uintptr_t>(&host.window), 0);
  event(RELAYCAST_EVENT_START, nullptr);
  const uint16_t port = relaytest::FreePort();
  EXPECT_EQ(Relay(RELAYCAST_SET_PORT, port), 1);
  EXPECT_EQ(Relay(RELAYCAST_SET_ACTIVE, 1), 1);
  relaytest::TcpClient client;
  EXPECT_FALSE(client.Connect(port, 300ms)) << "a start is ignored";
  // The library outlives this test, so the writer must be stopped here.
  event(RELAYCAST_EVENT_STOP, nullptr);
  EXPECT_TRUE(host.requests.empty());
}

}  // namespace
