#pragma once
// The routing of one GET request: authentication, the document's place in the web root, the
// command keys of the query (`switch`, `command`, `stream`, `swcommand`), logos and static
// files, and template pages filled by the page handler that `aktion` names. The refusal of
// cross-site requests that change state is made here, for every page at once.

#include <functional>
#include <memory>
#include <string>

#include "portico/http/http_connection.h"
#include "portico/pages/page_context.h"
#include "portico/pages/page_table.h"

namespace portico {

class HttpServer;
class PasswordChecker;

// The request's query key `stream`: answers, or leaves the request to 404.
using StreamRequestHandler = std::function<PageResult(PageContext&)>;

class Router {
 public:
  struct Parts {
    WebSettings& settings;
    LanguageTexts& language;
    PageTable& pages;
    ServerControl& server;
    HttpServer& http;
    // Sets Logopath and rebuilds the logo table.
    std::function<void(const std::string&)> setLogoPath;
  };
  explicit Router(Parts parts);
  ~Router();

  // The server's events.
  void AuthGetType(ClientConnection& client);
  bool AuthGetPassword(ClientConnection& client, const std::string& user, const std::string& password);
  void GetDocument(ClientConnection& client, GetAnswer& flags);
  // Whether making the request's document may call the viewer: players' documents, commands,
  // template pages. Static files and logos never do.
  bool NeedsViewer(const ClientConnection& client) const;

  StreamRequestHandler streamRequest;  // none in a build without stream control

  // The start page's `version`: "major.minor.patch.build", plus " (beta)" for a pre-release.
  static std::string VersionText();

 private:
  struct Request;
  bool CrossSite(const ClientConnection& client) const;
  void ServeLogo(ClientConnection& client, const std::string& pageName);
  void FillTemplatePage(ClientConnection& client, GetAnswer& flags, const std::string& pageName, const Query& query);
  void Answer(ClientConnection& client, GetAnswer& flags, PageResult result, PageTemplate& page);
  PageContext MakeContext(Request& request);

  Parts parts_;
  std::unique_ptr<PasswordChecker> adminCheck_;
  std::unique_ptr<PasswordChecker> guestCheck_;
};

// The answer to a page's exception: 400 for input that does not convert or names nothing
// there is, 500 for anything else; the connection closes after it. The request line goes to
// the debug output once, with secrets masked.
void AnswerFailedRequest(ClientConnection& client, GetAnswer& flags, const std::exception* failure);

// A "302 Moved" answer to `url`, line breaks removed.
void SendRedirect(ClientConnection& client, GetAnswer& flags, std::string_view url);

}  // namespace portico
