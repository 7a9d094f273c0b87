#pragma once
// What a page handler answers. The routing turns it into the HTTP answer.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace portico {

// The body of a Streaming answer, produced while it is sent (a live stream). The server asks
// for one piece at a time and writes it before it asks again, so a slow client slows the
// source instead of filling memory. Dropping the body (the client went away, or the answer
// ended) must end whatever produces it.
class StreamingBody {
 public:
  virtual ~StreamingBody() = default;
  // Calls `deliver` once, on the core thread, with the next bytes, which stay valid until the
  // next call of Next or the body's end; empty bytes end the answer.
  virtual void Next(std::function<void(std::string_view)> deliver) = 0;
};

struct PageResult {
  enum class Kind {
    Page,        // the filled template is rendered and sent ("200 OK", text/html)
    Redirect,    // "302 Moved" to `url` (line breaks removed), with the link page as body
    NotFound,    // the 404 page
    BadRequest,  // the 400 page; `body` says why
    Text,        // `body` as it stands, with `status`, `contentType` and extra `headers` lines
    Later,       // nothing now: the page answers through a DeferredAnswer
    Streaming,   // `status`, `contentType`, `headers`, then `streamingBody` as it is produced,
                 // without a length; the connection closes after it
  };

  Kind kind = Kind::Page;
  std::string url;
  std::string status;       // "200 OK" when empty
  std::string contentType;  // "text/html" when empty
  std::string headers;      // extra header lines, each ending in CR LF
  std::string body;
  std::shared_ptr<StreamingBody> streamingBody;

  static PageResult Filled() { return {}; }
  static PageResult RedirectTo(std::string target) {
    PageResult r;
    r.kind = Kind::Redirect;
    r.url = std::move(target);
    return r;
  }
  static PageResult NotFound() {
    PageResult r;
    r.kind = Kind::NotFound;
    return r;
  }
  static PageResult BadRequest(std::string why) {
    PageResult r;
    r.kind = Kind::BadRequest;
    r.body = std::move(why);
    return r;
  }
  static PageResult TextAnswer(std::string body, std::string contentType = {}, std::string headers = {},
                               std::string status = {}) {
    PageResult r;
    r.kind = Kind::Text;
    r.body = std::move(body);
    r.contentType = std::move(contentType);
    r.headers = std::move(headers);
    r.status = std::move(status);
    return r;
  }
  static PageResult Streaming(std::shared_ptr<StreamingBody> source, std::string contentType,
                              std::string headers = {}) {
    PageResult r;
    r.kind = Kind::Streaming;
    r.streamingBody = std::move(source);
    r.contentType = std::move(contentType);
    r.headers = std::move(headers);
    return r;
  }
  static PageResult Later() {
    PageResult r;
    r.kind = Kind::Later;
    return r;
  }
};

// The answer of a page that answered Later: kept by whatever it waits for (a timer, a callback)
// and sent once from the core thread. Sending after the client has gone does nothing.
class DeferredAnswer {
 public:
  virtual ~DeferredAnswer() = default;
  virtual bool ClientConnected() const = 0;
  virtual void Send(PageResult result) = 0;
};

}  // namespace portico
