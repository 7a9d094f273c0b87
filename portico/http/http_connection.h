#pragma once
// The per-connection object the HTTP server hands to the routing and the page handlers.
// It carries the current request (path, query, derived document, rights) and the means to
// answer it: at once from inside the handler, or later from a timer or another callback
// (keep a shared_ptr from Keep(), set Flags to hgWillSendMySelf, answer when ready).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "portico/pages/page_result.h"

namespace portico {

// What the server does after the get-document handler returns.
enum GetAnswer {
  hgSendDoc,         // send the file Document (404 when it does not exist)
  hgWillSendMySelf,  // the handler answered, or will answer later
  hg404,
  hg403,
  hg401,             // not authenticated: 401 with the Basic challenge
};

enum AuthScheme { atNone, atBasic };

// Implemented by the server's session: told when an answer made outside the handler is ready.
class IAnswerSink {
 public:
  virtual ~IAnswerSink() = default;
  virtual void AnswerReady() = 0;
};

class ClientConnection : public std::enable_shared_from_this<ClientConnection> {
 public:
  // 0 at creation; 2 after a guest login, 12 after an administrator login or with
  // authentication off. Administrator rights = bit value 8.
  uint8_t Rights = 0;
  bool HasAdminRights() const { return (Rights & 8) != 0; }

  // The current request.
  std::string Method;    // "GET", "HEAD", ...
  std::string Path;      // as received, percent escapes still in it, without the query
  std::string Params;    // the query after "?", empty when none
  std::string Document;  // local file derived from Path inside the server's document folder
  unsigned Version = 11; // 10 for HTTP/1.0, 11 for HTTP/1.1
  bool KeepAlive = true; // the request asked to keep the connection open
  std::string PeerAddr;  // the client's address, for per-client state (broadcasts)
  bool Secure = false;   // the connection is TLS: URLs the server writes are https
  // The viewer did not confirm in time that it answers: this request gets the noservice
  // page and makes no viewer call.
  bool ViewerAway = false;
  std::vector<std::pair<std::string, std::string>> RequestHeaders;
  // The value of a request header (name matched without regard to case), empty when absent.
  std::string RequestHeader(std::string_view name) const;

  // The resolved full path of Document (see ResolveFullPath), remembered while Document is
  // unchanged; nullopt when it cannot be resolved.
  const std::optional<std::string>& ResolvedDocument();
  // The server's resolved document folder: documents below it resolve faster.
  void SetResolvedBase(std::string base) { resolvedBase_ = std::move(base); }

  // Set by the authentication handlers for the current request.
  AuthScheme AuthType = atNone;
  std::string AuthRealm;

  // Set by the routing when Document lies in a folder it vouches for besides the document
  // folder (the logo folder, resolved); the server opens nothing outside these two folders.
  std::string DocumentFolder;

  // A password check that needs the memory-hard hash is not made on the loop: the checker
  // leaves it here, the server runs it on its worker and asks the checker again with the
  // outcome. MayHashPassword is false while the client's address is held back after failures.
  struct SlowPasswordCheck {
    std::string key;                // which check the outcome belongs to
    std::function<bool()> verify;   // safe on any thread
  };
  std::optional<SlowPasswordCheck> PendingPasswordCheck;
  std::optional<std::pair<std::string, bool>> PasswordCheckOutcome;  // key, verdict
  bool MayHashPassword = true;

  // Body of a stream answer ("the document stream"); nullopt while none.
  std::optional<std::string> DocStream;

  // Stream answer: status line with the request's version and Status ("200 OK" when empty),
  // Content-Type (text/html when empty), Connection as the request asked, Content-Length of
  // DocStream, the extra Header lines (each ending in CR LF), an empty line, DocStream.
  // Sets flags to hgWillSendMySelf.
  void AnswerStream(GetAnswer& flags, std::string_view status = {}, std::string_view contentType = {},
                    std::string_view header = {});
  // Text answer: Body becomes the document stream, then a stream answer.
  void AnswerString(GetAnswer& flags, std::string_view status, std::string_view contentType,
                    std::string_view header, std::string body);

  // Streaming answer: the head as a stream answer has it, without Content-Length and with
  // "Connection: Close", then the pieces of `body` as it produces them. Sets flags to
  // hgWillSendMySelf.
  void AnswerStreaming(GetAnswer& flags, std::string_view status, std::string_view contentType,
                       std::string_view header, std::shared_ptr<StreamingBody> body);

  // For an answer made after the handler has returned (Flags hgWillSendMySelf).
  std::shared_ptr<ClientConnection> Keep() { return shared_from_this(); }
  // False once the connection has closed; a later answer is then dropped.
  bool Connected() const { return !closed_; }

  // --- used by the server ---
  void BeginRequest();                       // resets the per-request state
  bool HasAnswer() const { return answer_.has_value(); }
  std::string TakeAnswer();                  // the bytes of the answer made, once
  // The body of a stream answer, once (after TakeAnswer, which then gives its head): kept
  // apart so that a large page is sent as it was rendered, not copied behind its head.
  std::string TakeAnswerBody() { return std::exchange(answerBody_, std::string()); }
  // The body of a streaming answer, once (after TakeAnswer, which gives its head).
  std::shared_ptr<StreamingBody> TakeStreamingBody() { return std::move(streamingBody_); }
  bool AnswerKeepsAlive() const { return answerKeepAlive_; }
  void SetSink(std::weak_ptr<IAnswerSink> sink) { sink_ = std::move(sink); }
  void MarkClosed() { closed_ = true; }

 private:
  std::optional<std::string> answer_;
  std::string answerBody_;
  std::shared_ptr<StreamingBody> streamingBody_;
  std::string resolvedBase_;
  std::string resolvedFor_;
  std::optional<std::string> resolved_;
  bool resolvedValid_ = false;
  bool answerKeepAlive_ = true;
  bool closed_ = false;
  std::weak_ptr<IAnswerSink> sink_;
};

}  // namespace portico
