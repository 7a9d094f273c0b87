// A now page that fails while filling ends its own request; the server goes on answering
// everyone else.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "portico/http/webserver.h"
#include "portico/pages/register_pages.h"
#include "tests/pages/all_channel_guide_fixture.h"

namespace {

// Sends one request over loopback and returns the raw answer, headers included. "Connection:
// close" makes the server end the connection, which is what ends the receive loop. If connecting
// or sending fails the answer is empty, so every status check on it fails.
std::string Get(uint16_t port, const std::string& target) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    if (::send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
      char buf[4096];
      for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return answer;
}

// Runs a real web server on the guide fixture. The server's loop turns only inside Request, on the
// test's own thread, so pages and test code never touch the fake viewer at the same time.
class NowPageServerTest : public AllChannelGuideTest {
 protected:
  void SetUp() override {
    AllChannelGuideTest::SetUp();
    namespace fs = std::filesystem;
    root_ = fs::temp_directory_path() / ("now_page_root_" + std::to_string(::getpid()));
    fs::create_directories(root_);
    // The cells are rendered in the inner block. now_broken.html lacks both blocks, which makes
    // filling it fail.
    std::ofstream(root_ / "now_ok.html") << "<!-- START BLOCK : chanloop -->\n<!-- START BLOCK : dayloop -->\n"
                                            "cell {progname}\n<!-- END BLOCK : dayloop -->\n"
                                            "<!-- END BLOCK : chanloop -->\n";
    std::ofstream(root_ / "now_broken.html") << "no cells at {now}\n";
    web_.settings.Root = root_.string();
    web_.settings.IP = "127.0.0.1";
    // Port 0 lets the system pick a free port; BoundPort gives the actual one.
    web_.settings.Port = "0";
    web_.settings.Password.clear();  // no login needed
    pages::RegisterAllPages(web_.pages);
    web_.StartServer();
  }
  void TearDown() override {
    // The server stops before its templates are deleted and before the base fixture detaches the
    // viewer.
    web_.StopServer();
    std::filesystem::remove_all(root_);
    AllChannelGuideTest::TearDown();
  }
  // One request, the server's loop run meanwhile.
  std::string Request(const std::string& target) {
    // Get blocks until the answer is complete, so it needs its own thread while this one runs the
    // server; on a single thread both would wait forever.
    auto answer = std::async(std::launch::async, [port = web_.BoundPort(), target] { return Get(port, target); });
    auto& io = web_.IoContext();
    while (answer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      // An io_context that ran out of work stays stopped, and run_for would return at once without
      // this. The short slices let the loop notice a finished answer soon.
      io.restart();
      io.run_for(std::chrono::milliseconds(20));
    }
    return answer.get();
  }
  static bool Status(const std::string& response, const std::string& code) {
    return response.rfind("HTTP/1.1 " + code, 0) == 0;
  }

  std::filesystem::path root_;
  portico::WebServer web_;
};

TEST_F(NowPageServerTest, AFailingFillEndsOnlyThatRequest) {
  AddChannel("Alpha", 101);
  AddChannel("Beta", 102);
  // 24 * 60 minutes from midnight cover the whole day, so the entry is running at whatever time
  // the test is started.
  AddEntry(101, 0, 0, 24 * 60, "All day");
  AddEntry(102, 0, 0, 24 * 60, "All day");
  LoadChannels();

  std::string r = Request("/now_ok.html?aktion=prog_summary");
  ASSERT_TRUE(Status(r, "200")) << r;
  EXPECT_NE(r.find("cell Alpha"), std::string::npos) << r;

  // A template without the cells' block, then a viewer that fails: each answered with an error.
  r = Request("/now_broken.html?aktion=prog_summary");
  EXPECT_TRUE(Status(r, "500")) << r;
  // Calls are counted from 0: after n recorded calls the next one has index n, so the following
  // request hits the failure. Later calls work again, which the last request depends on.
  guide_.failAtCall = static_cast<int>(guide_.eventArrayCalls.size());
  r = Request("/now_ok.html?aktion=prog_summary");
  EXPECT_TRUE(Status(r, "500")) << r;

  // The server still listens and answers the next request in full.
  EXPECT_TRUE(web_.Listening());
  r = Request("/now_ok.html?aktion=prog_summary");
  ASSERT_TRUE(Status(r, "200")) << r;
  EXPECT_NE(r.find("cell Alpha"), std::string::npos) << r;
  EXPECT_NE(r.find("cell Beta"), std::string::npos) << r;
}

}  // namespace
