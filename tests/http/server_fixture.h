/*
 * Builds a folder tree, starts the server over it and sends it single HTTP requests for the tests
 * derived from the fixture. SetUp writes the files, attaches the fake, configures and starts the
 * server, and last starts the thread that runs its io_context. Get and Request reach the server
 * through the port read after the start. TearDown goes the other way: the thread ends before the
 * server is destroyed, and the fake is detached after that.
 */
#pragma once
// A running web server object on a free loopback port, with a temporary web root, a logo folder
// outside it, and the fake viewer attached. The server runs on its own thread; tests change
// settings only between requests.

#include <gtest/gtest.h>
#include <sodium.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <fstream>
#include <thread>

#include "portico/http/http_server.h"
#include "portico/http/webserver.h"
#include "portico/template/page_template.h"
#include "portico/viewer/viewer_session.h"
#include "tests/http/http_client.h"
#include "tests/support/fake_viewer.h"

namespace httptest {

namespace fs = std::filesystem;

inline std::string Base64(const std::string& text) {
  // The encoded length counts the closing NUL that libsodium writes: "a:b" is 3 bytes, needs 4
  // characters plus NUL, so 5, and the resize below leaves 4.
  std::string out(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

inline std::string BasicAuth(const std::string& user, const std::string& password) {
  // Ends with its own CRLF, so further header lines can be appended directly.
  return "Authorization: Basic " + Base64(user + ":" + password) + "\r\n";
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("http_test_" + std::to_string(getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Leftovers under the same name would make create_symlink below throw.
    fs::remove_all(dir);
    root = dir / "Web";
    fs::create_directories(root);
    Write(root / "index.html", "v={version} h={host} l={loginpage}");
    Write(root / "style.css", "body{color:red}");
    Write(root / "x.css", "css {lngX}");
    Write(root / "any.html", "any {lngX}");
    Write(root / "epg_list.html", "list {lngX} {who}");
    Write(root / "noservice.html", "noservice {lngX}");
    Write(root / "Mixed.HTML", "mixed {lngX}");
    Write(root / "empty.html", "");
    std::string digits;
    for (int i = 0; i < 100; ++i) digits.push_back(static_cast<char>('0' + i % 10));
    Write(root / "digits.txt", digits);
    fs::create_directories(root / "logos");
    Write(root / "logos" / "webonly.png", "web logo");
    fs::create_directories(dir / "Images" / "Logos");
    Write(dir / "Images" / "Logos" / "ARD.png", "ard logo");
    Write(dir / "Images" / "secret.txt", "not a logo");
    Write(dir / "outside.txt", "secret");
    fs::create_symlink(dir / "outside.txt", root / "escape.txt");
    fs::create_directories(dir / "OutsideDir");
    Write(dir / "OutsideDir" / "index.html", "outside index");
    fs::create_directory_symlink(dir / "OutsideDir", root / "linkdir");
    fs::create_symlink(dir / "outside.txt", dir / "Images" / "Logos" / "evil.png");

    viewer::ViewerSession::Attach(&fake);
    ws = std::make_unique<portico::WebServer>();
    ws->settings.Root = root.string();
    ws->settings.Logopath = (dir / "Images").string();
    // Port 0 lets the system pick a free port, so the real one is known only after StartServer.
    ws->settings.Port = "0";
    ws->settings.IP = "127.0.0.1";
    ws->settings.Password = "wobnu";
    ws->settings.GuestPassword = "pixol";
    ws->language.lines = {"lngX=LANG"};
    // Runs before the start, so an override's limits are in place before the first connection.
    ConfigureServer(ws->Server().Limits);
    ws->StartServer();
    port = ws->BoundPort();
    // Without the guard, run() would return as soon as the io_context had no work left.
    guard.emplace(ws->IoContext().get_executor());
    loop = std::thread([this] { ws->IoContext().run(); });
  }

  void TearDown() override {
    StopLoop();
    ws.reset();
    viewer::ViewerSession::Detach();
    fs::remove_all(dir);
  }

  virtual void ConfigureServer(portico::HttpServerLimits&) {}

  void StopLoop() {
    // A test may stop the loop itself; the call from TearDown then does nothing.
    if (!loop.joinable()) return;
    guard.reset();
    // stop() makes run() return even with handlers still pending, so join() does not wait for open
    // connections.
    ws->IoContext().stop();
    loop.join();
  }

  static void Write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

  // One request on a fresh connection, answered and closed.
  Answer Request(const std::string& requestLine, const std::string& headers = BasicAuth("admin", "wobnu")) {
    RawConnection c(port);
    EXPECT_TRUE(c.Ok());
    // Each line in headers must end with CRLF, because the last CRLF here forms the empty line
    // that ends the request head.
    c.Send(requestLine + "\r\nHost: test\r\nConnection: close\r\n" + headers + "\r\n");
    return ParseAnswer(c.ReadAll());
  }
  Answer Get(const std::string& target, const std::string& headers = BasicAuth("admin", "wobnu")) {
    return Request("GET " + target + " HTTP/1.1", headers);
  }

  fs::path dir, root;
  testsupport::FakeViewer fake;
  std::unique_ptr<portico::WebServer> ws;
  uint16_t port = 0;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard;
  std::thread loop;
};

}  // namespace httptest
