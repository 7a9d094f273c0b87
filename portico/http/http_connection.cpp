/*
 * Holds one request's state on a connection and builds the answer to it. BeginRequest clears what
 * the previous request left, then an Answer method stores head and body apart, sets the flags and
 * wakes the sink. The server collects the stored pieces through the Take methods.
 */
#include "portico/http/http_connection.h"

#include "portico/http/file_lookup.h"
#include "portico/pages/query_values.h"

namespace portico {

std::string ClientConnection::RequestHeader(std::string_view name) const {
  // With repeated headers the first one wins.
  for (const auto& [n, v] : RequestHeaders)
    if (EqualsNoCase(n, name)) return v;
  return {};
}

// Document is a plain field that can change at any time, so its value is compared on each call. A
// failed resolution is remembered as well, which is why validity has its own flag.
const std::optional<std::string>& ClientConnection::ResolvedDocument() {
  if (!resolvedValid_ || resolvedFor_ != Document) {
    resolved_ = ResolveFullPathBelow(resolvedBase_, Document);
    resolvedFor_ = Document;
    resolvedValid_ = true;
  }
  return resolved_;
}

// Rights, the resolved base and the sink are not reset, so a login lasts for the connection.
void ClientConnection::BeginRequest() {
  Method.clear();
  Path.clear();
  Params.clear();
  Document.clear();
  RequestHeaders.clear();
  AuthType = atNone;
  AuthRealm.clear();
  DocumentFolder.clear();
  PendingPasswordCheck.reset();
  PasswordCheckOutcome.reset();
  MayHashPassword = true;
  ViewerAway = false;
  DocStream.reset();
  answer_.reset();
  answerBody_.clear();
  streamingBody_.reset();
  resolvedValid_ = false;
}

void ClientConnection::AnswerStream(GetAnswer& flags, std::string_view status, std::string_view contentType,
                                  std::string_view header) {
  std::string body = DocStream ? std::move(*DocStream) : std::string();
  DocStream.reset();
  std::string out;
  out.reserve(160 + header.size());
  out.append(Version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ").append(status.empty() ? "200 OK" : status).append("\r\n");
  out.append("Content-Type: ").append(contentType.empty() ? "text/html" : contentType).append("\r\n");
  out.append(KeepAlive ? "Connection: Keep-Alive\r\n" : "Connection: Close\r\n");
  out.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  out.append(header);
  out.append("\r\n");
  answer_ = std::move(out);
  answerBody_ = std::move(body);
  // Copied so that it matches the Connection line just written, even if KeepAlive changes later.
  answerKeepAlive_ = KeepAlive;
  flags = hgWillSendMySelf;
  // Comes last, when the answer is complete, so the sink can take it from inside the call.
  if (auto sink = sink_.lock()) sink->AnswerReady();
}

void ClientConnection::AnswerString(GetAnswer& flags, std::string_view status, std::string_view contentType,
                                  std::string_view header, std::string body) {
  DocStream = std::move(body);
  AnswerStream(flags, status, contentType, header);
}

void ClientConnection::AnswerStreaming(GetAnswer& flags, std::string_view status, std::string_view contentType,
                                       std::string_view header, std::shared_ptr<StreamingBody> body) {
  std::string out;
  out.append(Version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ").append(status.empty() ? "200 OK" : status).append("\r\n");
  out.append("Content-Type: ").append(contentType.empty() ? "text/html" : contentType).append("\r\n");
  // Without a length, the client knows the end of the body by the connection closing, so KeepAlive
  // is ignored here.
  out.append("Connection: Close\r\n");
  out.append(header);
  out.append("\r\n");
  answer_ = std::move(out);
  streamingBody_ = std::move(body);
  answerKeepAlive_ = false;
  flags = hgWillSendMySelf;
  if (auto sink = sink_.lock()) sink->AnswerReady();
}

std::string ClientConnection::TakeAnswer() {
  std::string out = std::move(answer_).value_or(std::string());
  // Moving the string out leaves the optional engaged; without the reset HasAnswer would stay
  // true.
  answer_.reset();
  return out;
}

}  // namespace portico
