// Raw bytes into one connection of a running web server: request parsing, authentication,
// document derivation, routing and the answers, over a real loopback socket.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "portico/http/http_server.h"
#include "portico/pages/html_escape.h"
#include "portico/http/webserver.h"
#include "portico/template/page_template.h"
#include "portico/viewer/viewer_session.h"
#include "tests/support/fake_viewer.h"

namespace {

namespace fs = std::filesystem;

// One server with its own web folder and a fake viewer. Files, viewer and settings are put in
// place before StartServer; the destructor stops the server before detaching the viewer and
// deleting the files.
struct Harness {
  Harness() {
    // The process id keeps fuzzers running side by side out of each other's folders.
    dir = fs::temp_directory_path() / ("http_fuzz_" + std::to_string(getpid()));
    fs::create_directories(dir / "Web" / "logos");
    fs::create_directories(dir / "Images" / "Logos");
    std::ofstream(dir / "Web" / "index.html") << "v={version} l={loginpage}\n";
    std::ofstream(dir / "Web" / "page.html") << "<!-- START BLOCK : row -->{x}<!-- END BLOCK : row -->{lngA}\n";
    std::ofstream(dir / "Web" / "style.css") << "body{}";
    std::ofstream(dir / "Web" / "noservice.html") << "no service";
    std::ofstream(dir / "Images" / "Logos" / "a.png") << "logo";
    fake.channels.push_back(testsupport::FakeViewer::ChannelRow("One", 1));
    viewer::ViewerSession::Attach(&fake);
    ws.settings.Root = (dir / "Web").string();
    ws.settings.Logopath = (dir / "Images").string();
    // Port 0 lets the system pick a free port, which is read back after the start.
    ws.settings.Port = "0";
    ws.settings.IP = "127.0.0.1";
    ws.settings.Password = "pw";  // plain text: the check stays cheap
    ws.settings.AllowGuest = true;
    ws.settings.GuestPassword = "g";
    // Shorter than the 10-second limit of the client loop, so an unfinished request can time out
    // on the server first.
    ws.Server().Limits.requestTimeout = std::chrono::milliseconds(2000);
    ws.language.lines = {"lngA=A"};
    // Puts text from the query into a redirect target, so the fuzzer reaches that answer too.
    ws.pages.Add("go", [](portico::PageContext& c) { return portico::PageResult::RedirectTo(c.query.Text("to")); });
    ws.pages.Add("rows", [](portico::PageContext& c) {
      c.page.NewBlock("row");
      c.page.Assign("x", portico::EscapeHtml(0, c.query.Raw()));
      return portico::PageResult::Filled();
    });
    ws.StartServer();
    port = ws.BoundPort();
  }
  ~Harness() {
    ws.StopServer();
    viewer::ViewerSession::Detach();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path dir;
  testsupport::FakeViewer fake;
  // Declared after `fake`, so it is destroyed before the viewer it was set up with.
  portico::WebServer ws;
  uint16_t port = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built on the first input and shared by all later ones, as starting a server per input would be
  // slow.
  static Harness h;
  boost::asio::io_context& io = h.ws.IoContext();
  // Client and server share this thread, so a blocking socket call would keep the server's
  // handlers from running.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(h.port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The result is ignored: a connection still in progress shows up as an errno value that the loop
  // below tolerates.
  connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  size_t sent = 0;
  bool shut = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    io.poll();
    if (sent < size) {
      ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<size_t>(n);
      else if (errno != EAGAIN && errno != ENOTCONN && errno != EINPROGRESS) break;
    } else if (!shut) {
      // Closes just the sending half, which marks the end of the input while answers can still be
      // read. An empty input gets here at once.
      shutdown(fd, SHUT_WR);
      shut = true;
    }
    // Answers are read and dropped, so that a full socket buffer does not stall the server.
    char buf[65536];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n == 0) break;  // the server closed: the whole input was handled
    if (n < 0 && errno != EAGAIN && errno != ENOTCONN) break;
    io.run_one_for(std::chrono::milliseconds(1));
  }
  close(fd);
  // Lets handlers made ready by the close run before the next input.
  io.poll();
  return 0;
}
