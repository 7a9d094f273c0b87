// With no channels loaded the overview restarts the HTTP server from inside the request; the
// browser that asked must still get its page.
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
#include "tests/pages/guide_pages_fixture.h"

namespace {

// Sends one blocking GET over loopback and collects everything until the server closes the
// connection, so it returns only then. The result holds status line, headers and body; it is empty
// when connecting or sending fails.
std::string Get(uint16_t port, const std::string& target) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
    if (::send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
      char buf[4096];
      for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return answer;
}

TEST_F(GuidePagesTest, RestartInsideTheRequestStillAnswersIt) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("restart_root_" + std::to_string(::getpid()));
  fs::create_directories(root);
  std::ofstream(root / "epg_list.html") << "overview of {progname}\n";
  portico::WebServer server_;
  server_.settings.Root = root.string();
  server_.settings.IP = "127.0.0.1";
  // Port 0 lets the system pick a free port, so the real one is read from BoundPort after
  // StartServer.
  server_.settings.Port = "0";
  server_.settings.Password.clear();  // no login needed
  pages::RegisterAllPages(server_.pages);
  server_.StartServer();
  const uint16_t port = server_.BoundPort();

  // The client needs a thread of its own: it blocks in recv while this thread has to run the
  // server's io context.
  auto answer = std::async(std::launch::async, [port] { return Get(port, "/epg_list.html?aktion=epg_list"); });
  auto& io = server_.IoContext();
  while (answer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    // An io_context that has run out of work stays stopped and run_for would return at once, so it
    // is restarted before each slice. Slices of 20 ms let the loop notice a finished client.
    io.restart();
    io.run_for(std::chrono::milliseconds(20));
  }
  const std::string response = answer.get();
  EXPECT_EQ(response.rfind("HTTP/1.1 200", 0), 0u) << response;
  // Without channels progname is empty, so the line break follows the space directly.
  EXPECT_NE(response.find("overview of \r\n"), std::string::npos) << response;
  EXPECT_TRUE(server_.Listening());
  server_.StopServer();
  fs::remove_all(root);
}

}  // namespace
