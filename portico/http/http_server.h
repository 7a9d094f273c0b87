#pragma once
// The HTTP/1.1 server: one listening socket and one session per connection, all on one
// io_context. It parses requests, runs the authentication and get-document events, and acts on
// the Flags they leave: static files (with byte ranges), the fixed error pages, or the answer
// the handler made (now or later). HEAD takes the road of GET and sends only the header.
// Password hashes are verified on a worker thread. Boost.Beast stays inside the .cpp.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "portico/http/http_connection.h"

namespace boost::asio {
class io_context;
}
namespace boost::asio::ssl {
class context;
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
  // At the cap, a new connection takes the place of the one that has waited longest for a
  // request (idle keep-alive and not yet started first); when every connection is busy with
  // a request, the new one is closed at once.
  size_t maxConnections = 256;
  size_t maxConnectionsPerAddress = 32;  // a client address's further connections are closed
  // Failed logins from one address before its checks that need the password hash are refused
  // without hashing, and for how long after its last failure.
  unsigned loginFailures = 5;
  std::chrono::milliseconds loginHoldBack{60000};
  size_t maxPendingPasswordChecks = 32;  // hashes queued for the worker; beyond, refused at once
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
  // HTTPS: every connection accepted is served over TLS with this context; nullptr: plain HTTP.
  std::shared_ptr<boost::asio::ssl::context> Tls;

  std::function<void(ClientConnection&)> OnAuthGetType;
  // May leave a slow check on the client (ClientConnection::PendingPasswordCheck): the server
  // then runs it on its worker thread and calls the handler again with the outcome, while the
  // loop serves the other connections.
  std::function<bool(ClientConnection&, const std::string& user, const std::string& password)> OnAuthGetPassword;
  // Before the get-document event of an authenticated request inside the document folder:
  // true goes on at once; false holds the request, and the handler calls `release` later on
  // the loop thread (once; a session that has gone meanwhile ignores it) while the loop serves
  // the other connections.
  std::function<bool(ClientConnection&, std::function<void()> release)> OnBeforeDocument;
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
