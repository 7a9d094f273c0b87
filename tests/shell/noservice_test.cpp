// The noservice start request against the real HTTP server: the viewer is started through its
// registration, the request waits on timers while other connections are answered, then it
// redirects (viewer up) or sends the noservice page again (viewer never came).

#include "portico/pages/noservice.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <future>
#include <thread>

#include "portico/http/webserver.h"
#include "portico/viewer/viewer_session.h"
#include "shell_test_support.h"

namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Sends one blocking request and returns the whole answer, headers included. Connection: close
// makes the server end the connection, which ends the read loop; a failed connect gives an empty
// text.
std::string Get(uint16_t port, const std::string& target) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return "";
  }
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  (void)!::write(s, request.data(), request.size());
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = ::read(s, buf, sizeof buf)) > 0;) answer.append(buf, n);
  ::close(s);
  return answer;
}

class NoserviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The session is shared by the whole process, so a connection left by an earlier test is
    // dropped.
    viewer::ViewerSession::Detach();
    shelltest::WriteText(tmp.path() / "noservice.html", "<html>viewer is away</html>\n");
    shelltest::WriteText(tmp.path() / "index.html", "<html>start</html>\n");
    shelltest::WriteText(tmp.path() / "viewer", "#!/bin/sh\n");
    server.settings.Root = tmp.path().string();
    server.settings.Port = "0";
    server.settings.IP = "127.0.0.1";
    server.settings.Password = "";  // no login needed here
    actions.ViewerIsRunning = [this] { return running.load(); };
    actions.ViewerProgramFile = [this] { return programFile; };
    actions.StartProgram = [this](const std::string& file, const std::string& args) {
      started.push_back(file + " " + args);
      // The viewer shows up a little later, as a real one would.
      std::thread([this] {
        // This thread writes to the fixture, which therefore has to last at least 300 ms after a
        // start.
        std::this_thread::sleep_for(300ms);
        running = true;
      }).detach();
    };
    actions.EnableConnectionTimer = [this] { ++timerEnabled; };
    actions.RunConnectionTick = [this] { ++timerRuns; };
    actions.testInterval = 200ms;
    actions.settleTime = 300ms;
  }
  // Called by the tests and not by SetUp, so that they can change programFile or actions
  // beforehand. The port is read before the io thread starts, so no lock is needed for it.
  void Start() {
    portico::InstallNoservice(server.pages, io, actions);
    server.StartServer();
    port = server.BoundPort();
    thread = std::thread([this] { io.run(); });
  }
  void TearDown() override {
    boost::asio::post(io, [this] { server.StopServer(); });
    work.reset();
    io.stop();
    // After the join no handler runs any more, so the members can be destroyed.
    if (thread.joinable()) thread.join();
  }

  shelltest::TempFolder tmp;
  boost::asio::io_context io;
  // Keeps io.run from returning while no handler is waiting.
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work{io.get_executor()};
  portico::WebServer server{io};
  portico::NoserviceActions actions;
  // Atomic because the starter thread sets it while the io thread reads it.
  std::atomic<bool> running{false};
  std::string programFile = tmp.dir() + "viewer";
  std::vector<std::string> started;
  std::atomic<int> timerEnabled{0}, timerRuns{0};
  uint16_t port = 0;
  std::thread thread;
};

TEST_F(NoserviceTest, StartsTheViewerRedirectsAndServesOthersMeanwhile) {
  Start();
  auto t0 = Clock::now();
  // Get blocks, so the waiting request needs a thread of its own. The 100 ms pause lets it reach
  // the server before the second one.
  auto waiting = std::async(std::launch::async, [this] { return Get(port, "/noservice.html?aktion=noservice"); });
  std::this_thread::sleep_for(100ms);
  std::string other = Get(port, "/anything.html");
  auto otherDone = Clock::now();
  std::string answer = waiting.get();
  auto allDone = Clock::now();

  EXPECT_NE(other.find("viewer is away"), std::string::npos);  // still no viewer: the noservice page
  // The viewer shows up after 300 ms and the settle time adds 300 ms, so 500 ms separates the two
  // answers: the other request has to be done before it, the start request after.
  EXPECT_LT(otherDone, t0 + 500ms);
  EXPECT_GE(allDone, t0 + 500ms);  // the start request waited for the viewer and the settle time
  EXPECT_NE(answer.find(" 302 "), std::string::npos) << answer << "\nother: " << other;
  EXPECT_NE(answer.find("index.html"), std::string::npos);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0], programFile + " -c -killstartupscreen -m");
  EXPECT_EQ(timerEnabled, 1);
  // A tick is run because the viewer came; in the test below it does not come and the count stays
  // 0.
  EXPECT_EQ(timerRuns, 1);
}

TEST_F(NoserviceTest, NoRegisteredProgramSendsThePageAgainAfterAllLooks) {
  programFile = tmp.dir() + "missing";
  actions.tests = 3;
  Start();
  auto t0 = Clock::now();
  std::string answer = Get(port, "/noservice.html?aktion=noservice");
  // Three looks have two pauses of 200 ms between them, and with the settle time of 300 ms that
  // makes at least 700 ms.
  EXPECT_GE(Clock::now(), t0 + 2 * 200ms + 300ms);
  EXPECT_TRUE(started.empty());
  EXPECT_NE(answer.find(" 200 "), std::string::npos) << answer;
  EXPECT_NE(answer.find("viewer is away"), std::string::npos);
  EXPECT_EQ(timerEnabled, 1);
  EXPECT_EQ(timerRuns, 0);
}

}  // namespace
