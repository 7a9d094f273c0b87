#include "portico/http/http_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <deque>
#include <optional>
#include <unordered_map>

#include "platform/debug_output.h"
#include "portico/http/accounts.h"
#include "portico/http/file_lookup.h"
#include "portico/http/server_stream.h"
#include "portico/pages/query_values.h"
#include "portico/http/static_files.h"

namespace portico {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

class Session;

// A file kept open while its bytes are sent.
struct OpenFile {
  explicit OpenFile(int fd) : fd(fd) {}
  ~OpenFile() { ::close(fd); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd;
};

// One piece of an answer: bytes in memory, or a stretch of an open file.
struct Piece {
  std::shared_ptr<const std::string> owner;
  std::string_view bytes;
  std::shared_ptr<OpenFile> file;
  uint64_t offset = 0;
  uint64_t length = 0;
};

Piece MemoryPiece(std::string text) {
  auto owner = std::make_shared<const std::string>(std::move(text));
  Piece p;
  p.bytes = *owner;
  p.owner = std::move(owner);
  return p;
}

std::string_view StatusText(int code) {
  switch (code) {
    case 400: return "400 Bad Request";
    case 401: return "401 Unauthorized";
    case 403: return "403 Forbidden";
    case 404: return "404 Not Found";
    case 413: return "413 Payload Too Large";
    case 416: return "416 Requested Range Not Satisfiable";
    case 431: return "431 Request Header Fields Too Large";
    case 501: return "501 Unimplemented";
    default: return "500 Internal Server Error";
  }
}

}  // namespace

using Clock = std::chrono::steady_clock;

// Bytes that a request's head and a chunked body's framing and trailer may hold in the read
// buffer beyond the header limit. The buffer's cap is the only limit on a trailer, and it
// keeps every field far below the size that Beast's field store refuses by throwing.
constexpr size_t kReadBufferSlack = 4096;
// A static file is read and written in pieces of this size, so an answer holds little memory.
constexpr size_t kFilePieceBytes = 64 * 1024;
// A failed accept (out of descriptors, say) is retried after this pause instead of spinning.
constexpr std::chrono::milliseconds kAcceptRetryDelay{100};

struct HttpServer::Core : std::enable_shared_from_this<HttpServer::Core> {
  explicit Core(asio::io_context& io) : io(io), retryTimer(io), logins(5, std::chrono::milliseconds(60000)) {}
  ~Core() {
    StopPasswordWorker();
    if (docDirFd >= 0) ::close(docDirFd);
  }

  asio::io_context& io;
  HttpServer* owner = nullptr;  // cleared when the server object goes away
  std::optional<tcp::acceptor> acceptor;
  asio::steady_timer retryTimer;
  std::string docDir;            // resolved, while listening
  int docDirFd = -1;             // docDir held open: files are opened below it
  std::string defaultDoc;
  HttpServerLimits limits;
  std::shared_ptr<asio::ssl::context> tls;  // while listening with TLS
  FileCache cache;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions;
  std::unordered_map<std::string, size_t> connectionsPerAddress;
  LoginGuard logins;
  std::unique_ptr<asio::thread_pool> passwordWorker;  // one thread, made on first need
  size_t pendingPasswordChecks = 0;

  void Accept();
  // Closes the connection that has waited longest for a request. False when all are busy.
  bool MakeRoom();
  asio::thread_pool& PasswordWorker() {
    if (!passwordWorker) passwordWorker = std::make_unique<asio::thread_pool>(1);
    return *passwordWorker;
  }
  void StopPasswordWorker() {
    if (!passwordWorker) return;
    passwordWorker->stop();  // checks still queued are dropped; their requests are gone too
    passwordWorker->join();
    passwordWorker.reset();
  }
};

namespace {

class Session : public IAnswerSink, public std::enable_shared_from_this<Session> {
 public:
  Session(std::shared_ptr<HttpServer::Core> core, tcp::socket socket, std::string address)
      : core_(std::move(core)),
        stream_(std::move(socket), core_->tls),
        buffer_(core_->limits.maxHeaderBytes + kReadBufferSlack),
        client_(std::make_shared<ClientConnection>()) {
    client_->PeerAddr = std::move(address);
    ++core_->connectionsPerAddress[client_->PeerAddr];
  }

  ~Session() override {
    client_->MarkClosed();
    core_->sessions.erase(this);
    Uncount();
  }

  void Run() {
    client_->SetSink(weak_from_this());
    client_->Secure = stream_.Secure();
    if (stream_.Secure()) return Handshake();
    ReadRequest();
  }

  // A TLS connection agrees on its keys first, within the time a request is given.
  void Handshake() {
    stream_.expires_after(core_->limits.requestTimeout);
    stream_.AsyncHandshake([self = shared_from_this()](beast::error_code ec) {
      if (self->state_ == State::Closed) return;
      if (ec) return self->Close();  // an old protocol version, no common cipher, not TLS at all
      self->ReadRequest();
    });
  }

  // The server stops: an idle connection closes now, a busy one after its answer.
  void Stop() {
    stopRequested_ = true;
    // A streaming answer has no end of its own.
    if (state_ == State::Reading || state_ == State::Deferred || state_ == State::Verifying ||
        state_ == State::Held || streaming_)
      Close();
  }

  // For the choice of a connection to close at the cap: only one waiting for a request may
  // go; one that has received nothing of it yet goes first, then the longest waiting.
  bool WaitingForRequest() const { return state_ == State::Reading; }
  int EvictionRank() {
    beast::error_code ec;
    const bool bytesWaiting = stream_.socket().available(ec) > 0 && !ec;
    const bool started = buffer_.size() > 0 || (parser_ && parser_->got_some());
    return (started ? 1 : 0) + (bytesWaiting ? 2 : 0);
  }
  Clock::time_point WaitingSince() const { return waitingSince_; }
  void Evict() { Close(); }

  void AnswerReady() override {
    if (state_ != State::Deferred) return;  // inside the handler: the server sends it on return
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
      if (self->state_ == State::Deferred && self->client_->HasAnswer()) self->SendClientAnswer();
    });
  }

 private:
  enum class State { Reading, Verifying, Held, Busy, Deferred, Writing, Closed };

  void Uncount() {
    if (counted_) {
      counted_ = false;
      auto it = core_->connectionsPerAddress.find(client_->PeerAddr);
      if (it != core_->connectionsPerAddress.end() && --it->second == 0) core_->connectionsPerAddress.erase(it);
    }
  }

  void ReadRequest() {
    state_ = State::Reading;
    waitingSince_ = Clock::now();
    if (stopRequested_) return Close();
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(core_->limits.maxHeaderBytes));
    parser_->body_limit(core_->limits.maxBodyBytes);
    stream_.expires_after(core_->limits.requestTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
  }

  void OnRead(beast::error_code ec) {
    if (state_ == State::Closed) return;
    // The read buffer's cap: a head or a chunked body's trailer too large to hold.
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) return SendError(431, false);
    if (ec == http::error::body_limit) return SendError(413, false);
    if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::operation_aborted ||
        ec == asio::error::connection_reset || ec == asio::error::eof)
      return Close();
    if (ec == http::error::partial_message) return Close();
    if (ec) {
      // Anything else the parser rejects is a malformed request; a socket error just closes.
      if (ec.category() == http::make_error_code(http::error::bad_target).category()) return SendError(400, false);
      return Close();
    }
    state_ = State::Busy;
    stream_.expires_never();
    Guarded([this] { Handle(); });
  }

  template <class Step>
  void Guarded(Step step) {
    try {
      step();
    } catch (const std::exception& e) {
      // The routing answers a failing page itself; what reaches here failed outside it. It
      // ends its request, and is told once.
      ReportFailure(e.what());
      Close();
    } catch (...) {
      ReportFailure("unknown error");
      Close();
    }
  }

  void ReportFailure(const char* what) {
    const ClientConnection& c = *client_;
    std::string line = c.Method + " " + c.Path;
    if (!c.Params.empty()) line += "?" + MaskQuerySecrets(c.Params);
    platform::DebugOutput("request failed: " + line + ": " + what);
  }

  void Handle() {
    auto& req = parser_->get();
    ClientConnection& c = *client_;
    c.BeginRequest();
    c.Method = std::string(req.method_string());
    c.Version = req.version() == 10 ? 10 : 11;
    c.KeepAlive = req.keep_alive();
    size_t fields = 0;
    for (const auto& f : req) {
      if (++fields > core_->limits.maxHeaderFields) return SendError(431, false);
      c.RequestHeaders.emplace_back(std::string(f.name_string()), std::string(f.value()));
    }
    std::string_view target(req.target().data(), req.target().size());
    // An absolute-form target ("http://host/page?...") is served by its path, as HTTP/1.1
    // asks of a server; any other target that is no path is a bad request.
    std::string absolutePath;
    if (const size_t colon = target.find("://"); colon != std::string_view::npos && colon <= 5 &&
        (EqualsNoCase(target.substr(0, colon), "http") || EqualsNoCase(target.substr(0, colon), "https"))) {
      const size_t pathStart = target.find_first_of("/?", colon + 3);
      absolutePath = pathStart == std::string_view::npos ? std::string("/") : std::string(target.substr(pathStart));
      if (absolutePath.front() == '?') absolutePath.insert(0, "/");
      target = absolutePath;
    }
    if (target.empty() || target.front() != '/') return SendError(400, false);
    size_t q = target.find('?');
    c.Path = std::string(target.substr(0, q));
    if (q != std::string_view::npos) c.Params = std::string(target.substr(q + 1));

    const bool isGet = req.method() == http::verb::get, isHead = req.method() == http::verb::head,
               isPost = req.method() == http::verb::post;
    if (!isGet && !isHead && !isPost) return SendError(501, c.KeepAlive);
    HttpServer* owner = core_->owner;
    if (!owner) return Close();

    if (owner->OnAuthGetType) owner->OnAuthGetType(c);
    if (c.AuthType != atBasic) return Route(true);
    if (!owner->OnAuthGetPassword || !ParseBasicCredentials(c.RequestHeader("Authorization"), user_, password_))
      return Route(false);
    CheckCredentials();
  }

  // Asks the handler whether the credentials are accepted. A check that needs the password
  // hash goes to the worker thread; the request waits for it, the loop does not.
  void CheckCredentials() {
    ClientConnection& c = *client_;
    HttpServer* owner = core_->owner;
    if (!owner) return Close();
    const auto now = Clock::now();
    const bool heldBack = core_->logins.HeldBack(c.PeerAddr, now);
    c.MayHashPassword = !heldBack && core_->pendingPasswordChecks < core_->limits.maxPendingPasswordChecks;
    c.PendingPasswordCheck.reset();
    const bool accepted = owner->OnAuthGetPassword(c, user_, password_);
    if (c.PendingPasswordCheck) {
      auto check = std::move(*c.PendingPasswordCheck);
      c.PendingPasswordCheck.reset();
      return VerifyOnWorker(std::move(check));
    }
    c.PasswordCheckOutcome.reset();
    // A refusal made only because the address is held back does not prolong the hold.
    if (!accepted && !heldBack) core_->logins.Failed(c.PeerAddr, now);
    user_.clear();
    password_.clear();
    Route(accepted);
  }

  void VerifyOnWorker(ClientConnection::SlowPasswordCheck check) {
    state_ = State::Verifying;
    waitingSelf_ = shared_from_this();  // nothing else refers to the session meanwhile
    ++core_->pendingPasswordChecks;
    core_->logins.CheckStarted(client_->PeerAddr);
    // The worker holds only weak references: the server and the session may go meanwhile.
    asio::post(core_->PasswordWorker(),
               [core = std::weak_ptr<HttpServer::Core>(core_), session = weak_from_this(),
                executor = stream_.get_executor(), address = client_->PeerAddr, check = std::move(check)]() mutable {
                 const bool ok = check.verify();
                 asio::post(executor, [core, session, address = std::move(address), key = std::move(check.key), ok] {
                   if (auto c = core.lock()) {
                     --c->pendingPasswordChecks;
                     c->logins.CheckFinished(address);
                   }
                   if (auto s = session.lock()) s->OnVerified(key, ok);
                 });
               });
  }

  void OnVerified(const std::string& key, bool ok) {
    if (state_ != State::Verifying) return;
    auto self = std::move(waitingSelf_);
    state_ = State::Busy;
    client_->PasswordCheckOutcome.emplace(key, ok);
    Guarded([this] { CheckCredentials(); });
  }

  // GET and HEAD: the routing decides the answer; HEAD's leaves out the body.
  void Route(bool authenticated) {
    ClientConnection& c = *client_;
    HttpServer* owner = core_->owner;
    if (!owner) return Close();
    bool inside = DeriveDocument();
    GetAnswer flags = !authenticated ? hg401 : !inside ? hg403 : hgSendDoc;
    if (c.Method == "POST") return SendError(authenticated ? 404 : 401, c.KeepAlive);
    if (flags == hgSendDoc && owner->OnBeforeDocument) {
      state_ = State::Held;
      waitingSelf_ = shared_from_this();  // nothing else refers to the session meanwhile
      const bool goOn = owner->OnBeforeDocument(c, [session = weak_from_this()] {
        if (auto s = session.lock()) s->OnReleased();
      });
      if (!goOn) return;
      state_ = State::Busy;
      waitingSelf_.reset();
    }
    GetDocument(flags);
  }

  // The request was held before its document was made; it goes on now, on the loop thread.
  void OnReleased() {
    if (state_ != State::Held) return;
    auto self = std::move(waitingSelf_);
    state_ = State::Busy;
    Guarded([this] { GetDocument(hgSendDoc); });
  }

  void GetDocument(GetAnswer flags) {
    ClientConnection& c = *client_;
    HttpServer* owner = core_->owner;
    if (!owner) return Close();
    if (owner->OnGetDocument) owner->OnGetDocument(c, flags);
    if (state_ == State::Closed) return;
    switch (flags) {
      case hgSendDoc: return SendFile(c.Method == "HEAD");
      case hg404: return SendError(404, c.KeepAlive);
      case hg403: return SendError(403, c.KeepAlive);
      case hg401: return SendError(401, c.KeepAlive);
      case hgWillSendMySelf:
        if (c.HasAnswer()) return SendClientAnswer();
        // The handler answers later: nothing else refers to the session meanwhile.
        state_ = State::Deferred;
        deferredSelf_ = shared_from_this();
        if (stopRequested_) Close();
        return;
    }
  }

  // Document := the decoded path inside the document folder (names matched without regard to
  // case), with the default document for a folder that has one. True when it lies inside.
  bool DeriveDocument() {
    ClientConnection& c = *client_;
    std::string decoded = PercentDecode(c.Path, false);
    if (decoded.find('\0') != std::string::npos || core_->docDir.empty()) return false;
    c.SetResolvedBase(core_->docDir);
    std::string_view relative = decoded;
    while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
    struct stat st;
    bool found = false;
    c.Document = FindNoCase(core_->docDir, relative, &st, &found);
    // The lookup's own look at the last part serves, unless it was a link (which may name a
    // folder) or not made (an empty, "." or ".." last part).
    if (!found || S_ISLNK(st.st_mode)) found = stat(c.Document.c_str(), &st) == 0;
    if (found && S_ISDIR(st.st_mode)) {
      std::string withSlash = c.Document.back() == '/' ? c.Document : c.Document + "/";
      std::string index = FindNoCase(withSlash, core_->defaultDoc);
      if (stat(index.c_str(), &st) == 0 && S_ISREG(st.st_mode)) c.Document = index;
    }
    const auto& resolved = c.ResolvedDocument();
    return resolved && IsBelow(*resolved, core_->docDir);
  }

  // The file Document, opened below the document folder or the folder the routing vouched
  // for: the kernel keeps the lookup inside at the moment of opening, so a link swapped in
  // since the checks above cannot lead outside, and only what was opened is read.
  int OpenDocument(const std::string& resolved) {
    if (auto below = PathBelow(resolved, core_->docDir); below && core_->docDirFd >= 0)
      return OpenBeneath(core_->docDirFd, core_->docDir, *below);
    const std::string& folder = client_->DocumentFolder;
    if (auto below = PathBelow(resolved, folder); below && !folder.empty()) return OpenBeneath(folder, *below);
    return -1;
  }

  void SendFile(bool headOnly) {
    ClientConnection& c = *client_;
    const auto& resolved = c.ResolvedDocument();
    if (!resolved) return SendError(404, c.KeepAlive);
    int fd = OpenDocument(*resolved);
    if (fd < 0) return SendError(404, c.KeepAlive);
    auto file = std::make_shared<OpenFile>(fd);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return SendError(404, c.KeepAlive);
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    const int64_t mtimeNs = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
    std::string_view type = ContentTypeFor(*resolved);

    std::vector<ByteRange> ranges;
    RangeRequest rangeRequest = RangeRequest::Whole;
    std::string rangeHeader = c.RequestHeader("Range");
    if (!rangeHeader.empty()) rangeRequest = ParseRanges(rangeHeader, size, ranges);
    if (rangeRequest == RangeRequest::Unsatisfiable)
      return SendError(416, c.KeepAlive, "Content-Range: bytes */" + std::to_string(size) + "\r\n");

    std::shared_ptr<const std::string> cached = core_->cache.Get(*resolved, fd, st);
    auto bodyPiece = [&](uint64_t offset, uint64_t length) {
      Piece p;
      if (cached) {
        p.owner = cached;
        p.bytes = std::string_view(*cached).substr(offset, length);
      } else {
        p.file = file;
        p.offset = offset;
        p.length = length;
      }
      return p;
    };

    std::string head = StatusLine(rangeRequest == RangeRequest::Satisfiable ? "206 Partial Content" : "200 OK");
    std::deque<Piece> body;
    if (rangeRequest == RangeRequest::Whole) {
      head.append("Content-Type: ").append(type).append("\r\n");
      head.append("Content-Length: ").append(std::to_string(size)).append("\r\n");
      body.push_back(bodyPiece(0, size));
    } else if (ranges.size() == 1) {
      const auto& r = ranges.front();
      head.append("Content-Type: ").append(type).append("\r\n");
      head.append("Content-Range: bytes ")
          .append(std::to_string(r.first) + "-" + std::to_string(r.last) + "/" + std::to_string(size))
          .append("\r\n");
      head.append("Content-Length: ").append(std::to_string(r.last - r.first + 1)).append("\r\n");
      body.push_back(bodyPiece(r.first, r.last - r.first + 1));
    } else {
      const std::string boundary = "PorticoByteRanges" + std::to_string(mtimeNs % 1000000007);
      uint64_t length = 0;
      for (const auto& r : ranges) {
        std::string partHead = "\r\n--" + boundary + "\r\nContent-Type: " + std::string(type) +
                               "\r\nContent-Range: bytes " + std::to_string(r.first) + "-" + std::to_string(r.last) +
                               "/" + std::to_string(size) + "\r\n\r\n";
        length += partHead.size() + (r.last - r.first + 1);
        body.push_back(MemoryPiece(std::move(partHead)));
        body.push_back(bodyPiece(r.first, r.last - r.first + 1));
      }
      std::string tail = "\r\n--" + boundary + "--\r\n";
      length += tail.size();
      body.push_back(MemoryPiece(std::move(tail)));
      head.append("Content-Type: multipart/byteranges; boundary=").append(boundary).append("\r\n");
      head.append("Content-Length: ").append(std::to_string(length)).append("\r\n");
    }
    head.append("Accept-Ranges: bytes\r\n");
    head.append(ConnectionLine(c.KeepAlive)).append("\r\n");
    out_.push_back(MemoryPiece(std::move(head)));
    if (!headOnly) out_.insert(out_.end(), body.begin(), body.end());
    StartWrite(c.KeepAlive);
  }

  std::string StatusLine(std::string_view status) const {
    std::string line = client_->Version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    line.append(status).append("\r\n");
    return line;
  }

  static std::string ConnectionLine(bool keepAlive) {
    return keepAlive ? "Connection: Keep-Alive\r\n" : "Connection: Close\r\n";
  }

  void SendError(int code, bool keepAlive, std::string extraHeader = {}) {
    std::string_view status = StatusText(code);
    std::string body = "<HTML><HEAD><TITLE>" + std::string(status) + "</TITLE></HEAD><BODY><H1>" +
                       std::string(status) + "</H1></BODY></HTML>";
    std::string head = StatusLine(status);
    if (code == 401) {
      std::string realm = client_->AuthRealm.empty() ? "Telarion" : client_->AuthRealm;
      head.append("WWW-Authenticate: Basic realm=\"");
      for (char ch : realm) {
        if (ch == '"' || ch == '\\') head.push_back('\\');
        if (ch != '\r' && ch != '\n') head.push_back(ch);
      }
      head.append("\"\r\n");
    }
    head.append(extraHeader);
    head.append("Content-Type: text/html\r\n");
    head.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
    head.append(ConnectionLine(keepAlive)).append("\r\n");
    if (client_->Method != "HEAD") head.append(body);
    out_.push_back(MemoryPiece(std::move(head)));
    StartWrite(keepAlive);
  }

  void SendClientAnswer() {
    auto self = std::move(deferredSelf_);
    bool keepAlive = client_->AnswerKeepsAlive();
    std::string answer = client_->TakeAnswer();
    std::string body = client_->TakeAnswerBody();
    streaming_ = client_->TakeStreamingBody();
    if (client_->Method == "HEAD") {
      size_t end = answer.find("\r\n\r\n");
      if (end != std::string::npos) answer.resize(end + 4);
      body.clear();
      streaming_.reset();
    }
    out_.push_back(MemoryPiece(std::move(answer)));
    if (!body.empty()) out_.push_back(MemoryPiece(std::move(body)));
    if (streaming_) WatchForHangUp();
    StartWrite(keepAlive);
  }

  // While a streaming answer waits for its source, a read notices the client going away.
  void WatchForHangUp() {
    stream_.async_read_some(asio::buffer(hangUp_), [self = shared_from_this()](beast::error_code ec, size_t) {
      if (self->state_ == State::Closed) return;
      if (ec) return self->Close();
      self->WatchForHangUp();  // anything the client sends meanwhile is ignored
    });
  }

  // The next piece of a streaming answer, written before the one after it is asked for.
  void PullStreamingPiece() {
    streaming_->Next([self = shared_from_this()](std::string_view piece) {
      if (self->state_ == State::Closed) return;
      if (piece.empty()) {
        self->streaming_.reset();
        return self->OnAnswerSent();
      }
      Piece p;
      p.bytes = piece;  // the body keeps its bytes until its next piece is asked for
      self->out_.push_back(std::move(p));
      self->WriteNext();
    });
  }

  void StartWrite(bool keepAlive) {
    keepAlive_ = keepAlive;
    state_ = State::Writing;
    WriteNext();
  }

  void WriteNext() {
    if (state_ == State::Closed) return;
    if (out_.empty()) return streaming_ ? PullStreamingPiece() : OnAnswerSent();
    stream_.expires_after(core_->limits.writeTimeout);
    if (!out_.front().file) {
      std::vector<asio::const_buffer> buffers;
      size_t taken = 0;
      for (const auto& p : out_) {
        if (p.file || buffers.size() >= 64) break;
        buffers.emplace_back(p.bytes.data(), p.bytes.size());
        ++taken;
      }
      asio::async_write(stream_, buffers, ServerStream::WholeWrites{},
                        [self = shared_from_this(), taken](beast::error_code ec, size_t) {
        // Closed meanwhile (a streaming client hung up while this write finished): the
        // pieces it wrote were dropped with the answer.
        if (ec || self->state_ == State::Closed) return self->Close();
        for (size_t i = 0; i < taken; ++i) self->out_.pop_front();
        self->WriteNext();
      });
      return;
    }
    Piece& p = out_.front();
    size_t want = static_cast<size_t>(std::min<uint64_t>(p.length, kFilePieceBytes));
    chunk_.resize(want);
    ssize_t n = want == 0 ? 0 : pread(p.file->fd, chunk_.data(), want, static_cast<off_t>(p.offset));
    if (n < 0 || (n == 0 && want > 0)) return Close();  // the file shrank: the answer cannot be completed
    chunk_.resize(static_cast<size_t>(n));
    asio::async_write(stream_, asio::buffer(chunk_), ServerStream::WholeWrites{},
                      [self = shared_from_this(), n](beast::error_code ec, size_t) {
      if (ec || self->state_ == State::Closed) return self->Close();
      Piece& front = self->out_.front();
      front.offset += static_cast<uint64_t>(n);
      front.length -= static_cast<uint64_t>(n);
      if (front.length == 0) self->out_.pop_front();
      self->WriteNext();
    });
  }

  void OnAnswerSent() {
    stream_.expires_never();
    if (!keepAlive_ || stopRequested_) {
      beast::error_code ec;
      stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
      return Close();
    }
    ReadRequest();
  }

  void Close() {
    if (state_ == State::Closed) return;
    state_ = State::Closed;
    client_->MarkClosed();
    out_.clear();
    streaming_.reset();
    user_.clear();
    password_.clear();
    waitingSelf_.reset();
    beast::error_code ec;
    stream_.socket().close(ec);
    core_->sessions.erase(this);
    Uncount();
    deferredSelf_.reset();  // last: may end the session's life
  }

  std::shared_ptr<HttpServer::Core> core_;
  ServerStream stream_;  // plain or TLS, chosen at accept time
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<ClientConnection> client_;
  State state_ = State::Reading;
  bool stopRequested_ = false;
  bool keepAlive_ = true;
  std::deque<Piece> out_;
  std::vector<char> chunk_;
  std::shared_ptr<Session> deferredSelf_;
  std::shared_ptr<StreamingBody> streaming_;
  char hangUp_[512];
  Clock::time_point waitingSince_;
  bool counted_ = true;  // counted in connectionsPerAddress
  std::string user_, password_;  // the credentials while their check is under way
  std::shared_ptr<Session> waitingSelf_;  // while a password check runs or the request is held
};

}  // namespace

void HttpServer::Core::Accept() {
  if (!acceptor || !acceptor->is_open()) return;
  acceptor->async_accept([self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !self->acceptor || !self->acceptor->is_open()) return;
    if (ec) {
      self->retryTimer.expires_after(kAcceptRetryDelay);
      self->retryTimer.async_wait([self](beast::error_code e) {
        if (!e) self->Accept();
      });
      return;
    }
    beast::error_code peerError;
    auto peer = socket.remote_endpoint(peerError);
    std::string address = peerError ? std::string() : peer.address().to_string();
    auto counted = self->connectionsPerAddress.find(address);
    const bool addressFull =
        counted != self->connectionsPerAddress.end() && counted->second >= self->limits.maxConnectionsPerAddress;
    if (addressFull || (self->sessions.size() >= self->limits.maxConnections && !self->MakeRoom())) {
      beast::error_code ignored;
      socket.close(ignored);
    } else {
      socket.set_option(tcp::no_delay(true), ec);
      auto session = std::make_shared<Session>(self, std::move(socket), std::move(address));
      self->sessions[session.get()] = session;
      session->Run();
    }
    self->Accept();
  });
}

bool HttpServer::Core::MakeRoom() {
  std::shared_ptr<Session> victim;
  int victimRank = 0;
  for (auto& [raw, weak] : sessions) {
    auto s = weak.lock();
    if (!s || !s->WaitingForRequest()) continue;
    int rank = s->EvictionRank();
    if (!victim || rank < victimRank || (rank == victimRank && s->WaitingSince() < victim->WaitingSince())) {
      victim = s;
      victimRank = rank;
    }
  }
  if (!victim) return false;
  victim->Evict();
  return true;
}

HttpServer::HttpServer(asio::io_context& io) : core_(std::make_shared<Core>(io)) { core_->owner = this; }

HttpServer::~HttpServer() {
  Stop();
  core_->owner = nullptr;
  core_->StopPasswordWorker();
}

void HttpServer::Start() {
  if (Listening()) return;
  auto resolvedDoc = ResolveFullPath(DocDir.empty() ? std::string("/nonexistent-document-folder") : DocDir);
  beast::error_code ec;
  asio::ip::address address = Addr.empty() ? asio::ip::address(asio::ip::address_v4::any())
                                           : asio::ip::make_address(Addr, ec);
  if (ec) throw std::system_error(ec, "listen address " + Addr);
  int32_t port = TextToIntDef(Port, -1);
  if (port < 0 || port > 65535) throw std::system_error(std::make_error_code(std::errc::invalid_argument), "port " + Port);
  tcp::endpoint endpoint(address, static_cast<uint16_t>(port));
  tcp::acceptor acceptor(core_->io);
  acceptor.open(endpoint.protocol());
  acceptor.set_option(asio::socket_base::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen(asio::socket_base::max_listen_connections);
  core_->acceptor.emplace(std::move(acceptor));
  core_->docDir = resolvedDoc.value_or(std::string());
  if (core_->docDirFd >= 0) ::close(core_->docDirFd);
  core_->docDirFd = core_->docDir.empty() ? -1 : ::open(core_->docDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  core_->defaultDoc = DefaultDoc;
  core_->limits = Limits;
  core_->tls = Tls;
  core_->logins = LoginGuard(Limits.loginFailures, Limits.loginHoldBack);
  core_->cache.Clear();
  core_->Accept();
}

void HttpServer::Stop() {
  if (core_->acceptor) {
    beast::error_code ec;
    core_->acceptor->close(ec);
    core_->acceptor.reset();
  }
  core_->retryTimer.cancel();
  auto sessions = core_->sessions;  // Stop() may remove entries
  for (auto& [raw, weak] : sessions)
    if (auto s = weak.lock()) s->Stop();
}

bool HttpServer::Listening() const { return core_->acceptor && core_->acceptor->is_open(); }

uint16_t HttpServer::BoundPort() const {
  if (!Listening()) return 0;
  beast::error_code ec;
  auto endpoint = core_->acceptor->local_endpoint(ec);
  return ec ? 0 : endpoint.port();
}

size_t HttpServer::ConnectionCount() const { return core_->sessions.size(); }

const std::string& HttpServer::ResolvedDocDir() const { return core_->docDir; }

}  // namespace portico
