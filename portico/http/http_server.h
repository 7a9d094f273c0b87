#pragma once
// The HTTP/1.1 server: one listening socket and one session per connection, all on one
// io_context. It parses requests, runs the authentication and get-document events, and acts on
// the Flags they leave: static files (with byte ranges), the fixed error pages, or the answer
// the handler made (now or later). Boost.Beast stays inside the .cpp.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "portico/http/http_connection.h"

namespace boost::asio {
class io_context;
}

namespace portico {

struct HttpServerLimits {
  size_t maxHeaderBytes = 16 * 1024;  // request line and header fields together
  size_t maxHeaderFields = 100;
  size_t maxBodyBytes = 64 * 1024;    // nothing reads bodies; larger ones are refused
  // A connection must deliver each complete request within this time after the server starts
  // waiting for it (covers idle keep-alive connections and slow senders alike).
  std::chrono::milliseconds requestTimeout{20000};
  std::chrono::milliseconds writeTimeout{60000};  // a client that does not read its answer
  size_t maxConnections = 256;                    // further connections are closed at once
};

class HttpServer {
 public:
  explicit HttpServer(boost::asio::io_context& io);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Applied by Start.
  std::string Addr;    // IPv4 or IPv6 address; empty = all IPv4 addresses
  std::string Port;    // decimal; "0" picks a free port
  std::string DocDir;  // the document folder
  std::string DefaultDoc = "index.html";
  HttpServerLimits Limits;

  std::function<void(ClientConnection&)> OnAuthGetType;
  std::function<bool(ClientConnection&, const std::string& user, const std::string& password)> OnAuthGetPassword;
  std::function<void(ClientConnection&, GetAnswer&)> OnGetDocument;

  // Starts listening; nothing when already listening. Throws std::system_error.
  void Start();
  // Closes the listening socket and every connection; a connection busy with a request sends
  // that answer first.
  void Stop();
  bool Listening() const;
  uint16_t BoundPort() const;
  size_t ConnectionCount() const;
  // The resolved document folder of the running server (empty while stopped).
  const std::string& ResolvedDocDir() const;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace portico
