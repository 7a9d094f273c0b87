// The HTTP server over TLS: files of every size and path (header alone, memory, pieces read
// from disk), keep-alive and pipelined requests, the peer's key update, and peers that cannot
// or will not finish, each against a real OpenSSL client on a loopback socket; and a stream
// whose client hangs up, over plain HTTP too.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "portico/http/http_server.h"
#include "portico/http/tls_setup.h"
#include "portico/pages/page_result.h"

namespace {

namespace fs = std::filesystem;

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(random());
  return out;
}

int Connect(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval limit{5, 0};  // a server that stops answering fails the test instead of hanging it
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

struct Answer {
  std::string head;
  std::string body;
};

// A blocking TLS client of one connection.
class TlsClient {
 public:
  TlsClient(uint16_t port, int minVersion, int maxVersion) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_security_level(ctx_, 0);  // lets the old versions be offered at all
    SSL_CTX_set_min_proto_version(ctx_, minVersion);
    SSL_CTX_set_max_proto_version(ctx_, maxVersion);
    fd_ = Connect(port);
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    connected_ = fd_ >= 0 && SSL_connect(ssl_) == 1;
    ERR_clear_error();
  }
  ~TlsClient() {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    if (fd_ >= 0) close(fd_);
  }
  bool Connected() const { return connected_; }
  SSL* Ssl() { return ssl_; }
  int Fd() const { return fd_; }

  bool Send(const std::string& bytes) { return SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) > 0; }

  // One answer, its body as long as its Content-Length (none for HEAD).
  std::optional<Answer> Read(bool headOnly = false) {
    size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (!More()) return std::nullopt;
    Answer a;
    a.head = buffer_.substr(0, end + 4);
    buffer_.erase(0, end + 4);
    size_t length = 0;
    if (auto at = a.head.find("Content-Length: "); at != std::string::npos && !headOnly)
      length = std::stoul(a.head.substr(at + 16));
    while (buffer_.size() < length)
      if (!More()) return std::nullopt;
    a.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return a;
  }

 private:
  bool More() {
    char piece[16384];
    const int n = SSL_read(ssl_, piece, sizeof piece);
    if (n <= 0) return false;
    buffer_.append(piece, static_cast<size_t>(n));
    return true;
  }

  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  int fd_ = -1;
  bool connected_ = false;
  std::string buffer_;
};

class TlsServingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The client library may answer a cut-short stream with an alert, written to a socket
    // whose sending side the test has shut.
    signal(SIGPIPE, SIG_IGN);
    dir = fs::temp_directory_path() / ("tls_serving_" + std::to_string(getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "Web");
    small = "hello over TLS";
    medium = RandomBytes(64 * 1024, 1);          // kept in memory by the server
    large = RandomBytes(1024 * 1024 + 123, 2);   // read from disk in pieces
    Write("small.txt", small);
    Write("medium.bin", medium);
    Write("large.bin", large);
    const auto pair = portico::EnsureSelfSignedPair(dir.string() + "/");
    // The same server over plain HTTP, for what both ways of sending share.
    for (auto* s : {&server, &plainServer}) {
      s->emplace(io);
      (*s)->Addr = "127.0.0.1";
      (*s)->Port = "0";
      (*s)->DocDir = (dir / "Web").string();
      (*s)->OnGetDocument = [](portico::ClientConnection& c, portico::GetAnswer& flags) {
        if (c.Path == "/endless") c.AnswerStreaming(flags, "", "application/octet-stream", "", std::make_shared<Endless>());
      };
    }
    server->Tls = portico::MakeServerTlsContext(pair.certificateFile, pair.keyFile);
    server->Start();
    port = server->BoundPort();
    plainServer->Start();
    plainPort = plainServer->BoundPort();
    guard.emplace(io.get_executor());
    loop = std::thread([this] { io.run(); });
  }

  void TearDown() override {
    guard.reset();
    io.stop();
    loop.join();
    server.reset();
    plainServer.reset();
    fs::remove_all(dir);
  }

  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir / "Web" / name, std::ios::binary) << bytes;
  }

  size_t Connections() {
    std::promise<size_t> count;
    boost::asio::post(io, [&] { count.set_value(server->ConnectionCount() + plainServer->ConnectionCount()); });
    return count.get_future().get();
  }

  void WaitForNoConnections() {
    for (int i = 0; i < 100 && Connections() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  // A streaming answer that always has its next piece at hand.
  struct Endless : portico::StreamingBody {
    void Next(std::function<void(std::string_view)> deliver) override { deliver(piece); }
    std::string piece = RandomBytes(64 * 1024, 3);
  };

  static std::string Get(const std::string& path, const std::string& extra = "") {
    return "GET " + path + " HTTP/1.1\r\nHost: test\r\n" + extra + "\r\n";
  }

  fs::path dir;
  std::string small, medium, large;
  boost::asio::io_context io;
  std::optional<portico::HttpServer> server, plainServer;
  uint16_t port = 0, plainPort = 0;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard;
  std::thread loop;
};

TEST_F(TlsServingTest, OneConnectionServesEveryKindOfAnswerIntactInBothVersions) {
  for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    SCOPED_TRACE(version == TLS1_2_VERSION ? "TLS 1.2" : "TLS 1.3");
    TlsClient client(port, version, version);
    ASSERT_TRUE(client.Connected());
    for (const auto& [path, bytes] : {std::pair{"/small.txt", &small}, {"/medium.bin", &medium}, {"/large.bin", &large}}) {
      ASSERT_TRUE(client.Send(Get(path)));
      auto a = client.Read();
      ASSERT_TRUE(a) << path;
      EXPECT_EQ(a->head.rfind("HTTP/1.1 200", 0), 0u) << a->head;
      EXPECT_TRUE(a->body == *bytes) << path << ": " << a->body.size() << " bytes";
    }
    ASSERT_TRUE(client.Send("HEAD /large.bin HTTP/1.1\r\nHost: test\r\n\r\n"));
    auto head = client.Read(true);
    ASSERT_TRUE(head);
    EXPECT_NE(head->head.find("Content-Length: " + std::to_string(large.size())), std::string::npos);

    // Two requests in one record, the second a range: both answered, in order.
    ASSERT_TRUE(client.Send(Get("/medium.bin") + Get("/large.bin", "Range: bytes=700000-700099\r\n")));
    auto first = client.Read(), second = client.Read();
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->body == medium);
    EXPECT_EQ(second->head.rfind("HTTP/1.1 206", 0), 0u) << second->head;
    EXPECT_EQ(second->body, large.substr(700000, 100));

    // A body that spans several records is read whole: the next request on the connection is
    // found right after it.
    const std::string body(40000, 'b');
    ASSERT_TRUE(client.Send("POST /small.txt HTTP/1.1\r\nHost: test\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\n\r\n" + body));
    auto refused = client.Read();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->head.rfind("HTTP/1.1 404", 0), 0u) << refused->head;
    ASSERT_TRUE(client.Send(Get("/small.txt")));
    auto after = client.Read();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->body, small);

    if (version == TLS1_3_VERSION) {
      // The client renews its keys and asks the server to do the same: the server's update
      // goes out ahead of its next answer, which the client reads with the new keys.
      ASSERT_EQ(SSL_key_update(client.Ssl(), SSL_KEY_UPDATE_REQUESTED), 1);
      ASSERT_TRUE(client.Send(Get("/medium.bin")));
      auto renewed = client.Read();
      ASSERT_TRUE(renewed);
      EXPECT_TRUE(renewed->body == medium);
    }
  }
}

TEST_F(TlsServingTest, PeersThatCannotOrDoNotFinishAreLetGoAndOthersStillServed) {
  // An old protocol version is refused in the handshake.
  TlsClient old(port, TLS1_1_VERSION, TLS1_1_VERSION);
  EXPECT_FALSE(old.Connected());

  // Plain HTTP on the TLS port gets no HTTP answer, only the end of the connection.
  {
    int fd = Connect(port);
    ASSERT_GE(fd, 0);
    const std::string request = Get("/small.txt");
    ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    std::string got;
    char piece[4096];
    ssize_t n;
    while ((n = recv(fd, piece, sizeof piece, 0)) > 0) got.append(piece, static_cast<size_t>(n));
    EXPECT_EQ(n, 0) << "the server should close, not time out";
    EXPECT_EQ(got.find("HTTP/"), std::string::npos);
    close(fd);
  }

  // A client that asks for a large file and goes away while it is sent.
  {
    TlsClient leaving(port, TLS1_3_VERSION, TLS1_3_VERSION);
    ASSERT_TRUE(leaving.Connected());
    ASSERT_TRUE(leaving.Send(Get("/large.bin") + Get("/large.bin")));
    char piece[1000];
    ASSERT_GT(SSL_read(leaving.Ssl(), piece, sizeof piece), 0);
    shutdown(leaving.Fd(), SHUT_RDWR);
  }
  WaitForNoConnections();
  EXPECT_EQ(Connections(), 0u);

  TlsClient later(port, TLS1_2_VERSION, TLS1_3_VERSION);
  ASSERT_TRUE(later.Connected());
  ASSERT_TRUE(later.Send(Get("/large.bin")));
  auto a = later.Read();
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->body == large);
}

// A client that ends its side of the connection while a stream is being written to it: the
// write that had just finished must not go on with the answer the hang-up has dropped.
TEST_F(TlsServingTest, StreamWhoseClientHangsUpEndsCleanlyOverHttpAndHttps) {
  for (int round = 0; round < 20; ++round) {
    {
      int fd = Connect(plainPort);
      ASSERT_GE(fd, 0);
      const std::string request = Get("/endless");
      ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
      char piece[65536];
      size_t got = 0;
      ssize_t n;
      while (got < 512 * 1024 && (n = recv(fd, piece, sizeof piece, 0)) > 0) got += static_cast<size_t>(n);
      ASSERT_GE(got, 512u * 1024);
      shutdown(fd, SHUT_WR);  // goes on reading: the server's writes still succeed
      while (recv(fd, piece, sizeof piece, 0) > 0) {
      }
      close(fd);
    }
    {
      TlsClient client(port, TLS1_3_VERSION, TLS1_3_VERSION);
      ASSERT_TRUE(client.Connected());
      ASSERT_TRUE(client.Send(Get("/endless")));
      char piece[16384];
      size_t got = 0;
      int n;
      while (got < 512 * 1024 && (n = SSL_read(client.Ssl(), piece, sizeof piece)) > 0) got += static_cast<size_t>(n);
      ASSERT_GE(got, 512u * 1024);
      shutdown(client.Fd(), SHUT_WR);
      while (SSL_read(client.Ssl(), piece, sizeof piece) > 0) {
      }
    }
  }
  WaitForNoConnections();
  EXPECT_EQ(Connections(), 0u);

  TlsClient later(port, TLS1_3_VERSION, TLS1_3_VERSION);
  ASSERT_TRUE(later.Connected());
  ASSERT_TRUE(later.Send(Get("/small.txt")));
  auto a = later.Read();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, small);
}

}  // namespace
