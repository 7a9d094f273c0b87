// The web server object on a free loopback port, serving a given web root, for the benchmark.
// Usage: http_bench_server <web root> [password]
// Prints the bound port on its first line, then serves until stdin closes or it is killed.
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <cstdio>
#include <string>

#include "portico/http/accounts.h"
#include "portico/http/webserver.h"
#include "portico/viewer/viewer_session.h"
#include "tests/support/fake_viewer.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <web root> [password]\n", argv[0]);
    return 2;
  }
  testsupport::FakeViewer viewer;  // static files need a connected viewer, as in the program
  viewer::ViewerSession::Attach(&viewer);
  portico::WebServer ws;
  ws.settings.Root = argv[1];
  ws.settings.Logopath = argv[1];
  ws.settings.IP = "127.0.0.1";
  ws.settings.Port = "0";
  ws.settings.Password = argc > 2 ? portico::HashPassword(argv[2]) : "";
  ws.StartServer();
  std::printf("%u\n", ws.BoundPort());
  std::fflush(stdout);
  // Ends when the benchmark closes our stdin.
  boost::asio::posix::stream_descriptor input(ws.IoContext(), dup(STDIN_FILENO));
  char byte;
  input.async_read_some(boost::asio::buffer(&byte, 1), [&](auto, auto) { ws.IoContext().stop(); });
  ws.IoContext().run();
  viewer::ViewerSession::Detach();
  return 0;
}
