// The reference viewer as a process facing bad input: broken fixtures stop it at start
// with the file and line, broken requests get JSON-RPC errors, and a misbehaving client
// never disturbs another.
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <functional>
#include <optional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/running_objects.h"
#include "portico/viewer/viewer_client.h"
#include "tests/viewer/sim_process.h"

namespace {

using nlohmann::json;
using simtest::SimProcess;
using simtest::TempDir;
using simtest::WriteFile;

// Each case takes a small working fixture and spoils one thing in it, so the message can only come
// from that mistake. The viewer must end with code 1, name the place and leave no entry among the
// running objects.
TEST(SimFixtureTest, MalformedFixtureStopsTheStartNamingFileAndLine) {
  const struct {
    const char* what;
    std::function<void(const std::filesystem::path&)> spoil;
    std::string expected;  // in the message
  } cases[] = {
      {"number column holds text",
       [](auto& d) {
         WriteFile(d / "channels.tsv",
                   "name\tcategory\tflags\ttuner\tsid\ttsid\tnid\taudio_pid\n# c\nA\tX\t8\t1\t1\t1\t1\t33\nB\tX\t8\t1\tten\t1\t1\t34\n");
       },
       "channels.tsv:4"},
      {"PID out of range",
       [](auto& d) {
         // PIDs in a transport stream have 13 bits, so 8191 is the highest and 9000 cannot be one.
         WriteFile(d / "channels.tsv", "name\tcategory\tflags\ttuner\tsid\ttsid\tnid\taudio_pid\nA\tX\t8\t1\t1\t1\t1\t9000\n");
       },
       "channels.tsv:2"},
      {"required column missing",
       [](auto& d) { WriteFile(d / "channels.tsv", "name\tcategory\nA\tX\n"); }, "channels.tsv:1"},
      {"unknown favourite", [](auto& d) { WriteFile(d / "favourites.txt", "Beta\nNobody\n"); }, "favourites.txt:2"},
      {"unknown setting", [](auto& d) { WriteFile(d / "viewer.conf", "guide_days = 1\ncolour = blue\n"); }, "viewer.conf:2"},
      {"timer time of day out of range",
       [](auto& d) {
         // Times of day are fractions of a day: 0.5 is noon, while 1.5 lies beyond the end of the
         // day.
         WriteFile(d / "timers.tsv", "channel\tdate\tstart\tend\tdescription\n1|A\ttoday\t0.5\t1.5\tx\n");
       },
       "timers.tsv:2"},
      {"broken XMLTV",
       [](auto& d) {
         WriteFile(d / "viewer.conf", "guide_xmltv = guide.xml\n");
         // The programme tag is never closed. Just the file name is expected here, as the line
         // reported depends on where the parser notices.
         WriteFile(d / "guide.xml", "<tv>\n<programme channel=\"Alpha\" start=\"20261216060000 +0000\"\n</tv>\n");
       },
       "guide.xml:"},
      {"XMLTV programme without stop",
       [](auto& d) {
         WriteFile(d / "viewer.conf", "guide_xmltv = guide.xml\n");
         WriteFile(d / "guide.xml",
                   "<tv>\n<programme channel=\"Alpha\" start=\"20261216060000 +0000\" stop=\"20261216070000 +0000\"/>\n"
                   "<programme channel=\"Alpha\" start=\"20261216070000 +0000\"/>\n</tv>\n");
       },
       "guide.xml:3"},
      {"teletext file name", [](auto& d) { WriteFile(d / "teletext" / "front.txt", "x"); }, "front.txt"},
  };
  for (const auto& c : cases) {
    // A new folder for each case, so that one mistake cannot carry over into the next.
    TempDir fixtures;
    simtest::WriteSmallFixture(fixtures.Path());
    c.spoil(fixtures.Path());
    SimProcess sim(fixtures.Path());
    std::string output;
    int code = sim.RunToExit({"--fixtures", fixtures.Path().string(), "--state", sim.State().string()}, output);
    EXPECT_EQ(code, 1) << c.what << ": " << output;
    EXPECT_NE(output.find(c.expected), std::string::npos) << c.what << ": " << output;
    // A client looks the viewer up under this name, so a start that failed must not be found
    // there.
    EXPECT_FALSE(platform::LookupRunningObject(std::string("!") + viewer::kTelarionClassId)) << c.what;
  }
}

TEST(SimFixtureTest, XmltvGuideServesItsProgrammes) {
  TempDir fixtures;
  simtest::WriteSmallFixture(fixtures.Path());
  WriteFile(fixtures.Path() / "viewer.conf", "guide_xmltv = guide.xml\n");
  // Only the programme for Beta can be placed. The one for "Elsewhere" names a channel outside the
  // fixture and must be skipped without stopping the start.
  WriteFile(fixtures.Path() / "guide.xml",
            "<?xml version=\"1.0\"?>\n<tv>\n"
            "<programme channel=\"Beta\" start=\"20261216200000\" stop=\"20261216213000\" content=\"16\">"
            "<title>Film</title><sub-title>Sub</sub-title><desc>Long text</desc></programme>\n"
            "<programme channel=\"Elsewhere\" start=\"20261216200000\" stop=\"20261216213000\"><title>X</title></programme>\n"
            "</tv>\n");
  SimProcess sim(fixtures.Path());
  sim.Start();
  viewer::ViewerClient client;
  client.ConnectToRunning();
  // The channel key has one number above the low 16 bits and one in them: 100 * 65536 + 11 =
  // 6553611. This channel has no programmes in the guide, the next one has Beta's.
  EXPECT_FALSE(client.GuideStore().HasEvents(100 * 65536 + 11));
  auto rows = client.GuideStore().GetEventArray(100 * 65536 + 12, 0, 0);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(viewer::ValueAsText(rows[0][5]), "Film");
  EXPECT_EQ(viewer::ValueAsText(rows[0][4]), "Sub");
  EXPECT_EQ(viewer::ValueAsInt(rows[0][8]), 16);
  // 20:00 to 21:30 is an hour and a half, given as a fraction of a day: 0.0625.
  EXPECT_NEAR(viewer::ValueAsReal(rows[0][3]), 1.5 / 24, 1e-9);
}

// A raw protocol connection, as a script would open it.
class RawClient {
 public:
  explicit RawClient(const std::filesystem::path& socketPath) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds; the last byte stays zero from the
    // initialisation above.
    std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect");
    // Without this limit a missing answer would hang the test. After five seconds recv fails and
    // Next returns nullopt.
    timeval tv{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~RawClient() { Close(); }
  // Resetting the descriptor makes a second call harmless, such as the destructor's after an
  // explicit Close.
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // For sends that may fail because the viewer has closed the connection. MSG_NOSIGNAL turns that
  // into an error return, where SIGPIPE would end the test program. A partial send also counts as
  // failure.
  bool TrySend(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  void Send(const std::string& bytes) { ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), (ssize_t)bytes.size()); }
  // The next answer line as JSON; nullopt when the connection closed or nothing came.
  std::optional<json> Next() {
    // Looks in the buffer before reading, because one recv may bring several answers or only part
    // of one. Whatever follows the newline stays for the next call.
    for (;;) {
      size_t nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return json::parse(line);
      }
      char tmp[4096];
      ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
      // Zero means that the other side closed, a negative value an error or the timeout; the
      // caller cannot tell them apart.
      if (n <= 0) return std::nullopt;
      buf_.append(tmp, static_cast<size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  std::string buf_;
};

class SimProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    simtest::WriteSmallFixture(fixtures_.Path());
    sim_.Start();
    // The result is used without a check, so Start may return only once the viewer has registered
    // itself.
    socket_ = *platform::LookupRunningObject(std::string("!") + viewer::kTelarionClassId);
  }
  // Declared before the process, which takes its path. Members are destroyed in reverse, so the
  // viewer object goes before its fixtures are removed.
  TempDir fixtures_;
  SimProcess sim_{fixtures_.Path()};
  std::filesystem::path socket_;
};

TEST_F(SimProtocolTest, MalformedRequestsGetErrorsAndTheConnectionGoesOn) {
  RawClient c(socket_);
  // The codes are those of JSON-RPC: -32700 for text that is not JSON, -32600 for JSON that is no
  // valid request, -32601 for an unknown method and -32602 for unsuitable parameters. 1e300 is a
  // number but fits no integer. The -32000 cases are well formed and fail only when the timer is
  // looked up.
  const struct { const char* request; int code; } cases[] = {
      {"this is not json", -32700},
      {"[1,2,3]", -32600},
      {R"({"jsonrpc":"2.0","id":1})", -32600},
      {R"({"jsonrpc":"1.0","id":1,"method":"GetCurrentChannel"})", -32600},
      {R"({"jsonrpc":"2.0","id":{"x":1},"method":"GetCurrentChannel"})", -32600},
      {R"({"jsonrpc":"2.0","id":1,"method":"GetCurrentChannel","params":{"a":1}})", -32602},
      {R"({"jsonrpc":"2.0","id":1,"method":"NoSuchMethod"})", -32601},
      {R"({"jsonrpc":"2.0","id":1,"method":"SetCurrentChannel","params":["two"]})", -32602},
      {R"({"jsonrpc":"2.0","id":1,"method":"SetCurrentChannel","params":[]})", -32602},
      {R"({"jsonrpc":"2.0","id":1,"method":"SetCurrentChannel","params":[1e300]})", -32602},
      {R"({"jsonrpc":"2.0","id":1,"method":"TimerStore.Item","params":[0]})", -32000},
      {R"({"jsonrpc":"2.0","id":1,"method":"TimerStore.Item.Enabled","params":[77]})", -32000},
      {R"({"jsonrpc":"2.0","id":1,"method":"GuideStore.GetEventArray","params":[1,"x",0]})", -32602},
  };
  for (const auto& tc : cases) {
    // All cases share one connection, so each also shows that the error before it did no lasting
    // harm.
    c.Send(std::string(tc.request) + "\n");
    auto answer = c.Next();
    ASSERT_TRUE(answer) << tc.request;
    // The default of 0 makes an answer without an error fail the comparison instead of throwing.
    EXPECT_EQ(answer->value("/error/code"_json_pointer, 0), tc.code) << tc.request << " -> " << answer->dump();
  }
  // A request split across writes, with a CR LF ending, is one request.
  c.Send(R"({"jsonrpc":"2.0","id":9,)");
  // Gives the viewer time to read the first half by itself, so that it has to keep it until the
  // rest arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  c.Send(R"("method":"GetCurrentChannel"})" "\r\n");
  auto split = c.Next();
  ASSERT_TRUE(split);
  EXPECT_EQ((*split)["id"], 9);
  // Still the channel from the start: none of the refused SetCurrentChannel calls above changed
  // it.
  EXPECT_EQ((*split)["result"], 1);

  // A notification (no id) gets no answer, even when it fails; the next call still does.
  c.Send(R"({"jsonrpc":"2.0","method":"NoSuchMethod"})" "\n"
         R"({"jsonrpc":"2.0","id":"last","method":"GetCurrentChannel"})" "\n");
  // Answers come in order, so an answer to the notification would be read here in place of "last".
  auto answer = c.Next();
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["id"], "last");
  EXPECT_EQ((*answer)["result"], 1);
}

TEST_F(SimProtocolTest, MisbehavingClientsDoNotDisturbOthers) {
  viewer::ViewerClient good;
  good.ConnectTo(socket_.string());
  EXPECT_EQ(good.GetCurrentChannel(), 1);

  {
    // No newline is sent, and the end of the block closes the connection with the request
    // unfinished.
    RawClient halfCall(socket_);  // leaves in the middle of a request
    halfCall.Send(R"({"jsonrpc":"2.0","id":1,"method":"GuideStore.GetEvent)");
  }
  {
    RawClient noReader(socket_);  // asks for much and never reads the answers
    std::string burst;
    for (int i = 0; i < 200; ++i)
      burst += R"({"jsonrpc":"2.0","id":1,"method":"GuideStore.GetEventArray","params":[6553611,0,0]})" "\n";
    noReader.Send(burst);
    // Asked while the other connection is still open with its answers unread, so a viewer that
    // blocked on writing them would not reply.
    EXPECT_EQ(good.GetCurrentChannel(), 1);
  }
  RawClient endless(socket_);  // a line that never ends
  // Up to six chunks of 1 MiB without a newline. The viewer has to give up at some size instead of
  // storing the line without limit.
  const std::string chunk(1 << 20, 'x');
  for (int i = 0; i < 6; ++i)
    if (!endless.TrySend(chunk)) break;  // the viewer may part before all is sent
  // The error must arrive before the connection closes. The second Next then finds the end, as
  // without a newline there is no telling where another request would begin.
  auto refusal = endless.Next();
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->value("/error/code"_json_pointer, 0), -32600);
  EXPECT_FALSE(endless.Next()) << "the viewer parts from a client it cannot resynchronise";

  EXPECT_EQ(good.GetCurrentChannel(), 1);
  good.SetCurrentChannel(0);
  EXPECT_EQ(good.GetCurrentChannel(), 0);
}

TEST_F(SimProtocolTest, SecondViewerInTheSameSessionRefusesToStart) {
  std::string output;
  SimProcess second(fixtures_.Path());  // same runtime folder: the environment is shared
  ::setenv("TELARION_RUNTIME_DIR", sim_.Runtime().c_str(), 1);
  // The environment names the first viewer's runtime folder at this point, and that is where the
  // second start finds the viewer already registered.
  int code = second.RunToExit({"--fixtures", fixtures_.Path().string(), "--state", second.State().string()}, output);
  EXPECT_EQ(code, 1);
  EXPECT_NE(output.find("already runs"), std::string::npos) << output;
  ::setenv("TELARION_RUNTIME_DIR", sim_.Runtime().c_str(), 1);
}

}  // namespace
