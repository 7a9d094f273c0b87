#include "portico/http/router.h"

#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "platform/own_addresses.h"
#include "platform/debug_output.h"
#include "portico/http/accounts.h"
#include "portico/http/file_lookup.h"
#include "portico/http/http_server.h"
#include "portico/pages/html_escape.h"
#include "portico/pages/language.h"
#include "portico/pages/players/stream_tokens.h"
#include "portico/pages/query_values.h"
#include "portico/pages/viewer_commands.h"
#include "portico/template/page_template.h"
#include "portico/viewer/channel_list.h"
#include "portico/viewer/viewer_session.h"

namespace portico {
namespace {

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string Trimmed(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return std::string(text);
}

// The viewer while it is attached and answers this request; pages and commands see nullptr
// otherwise.
bool ViewerAvailable(const ClientConnection& c) { return viewer::ViewerSession::Connected() && !c.ViewerAway; }
viewer::ITelarion* AttachedViewer(const ClientConnection& c) {
  return ViewerAvailable(c) ? viewer::ViewerSession::Viewer() : nullptr;
}

// Only .html and .htm (and their prefixes) are templates; other extensions are static files.
bool IsTemplateName(std::string_view page) {
  const size_t dot = page.rfind('.');
  return dot != std::string_view::npos && std::string_view(".html.htm").find(page.substr(dot)) != std::string_view::npos;
}

// A page's later answer, sent on the connection it was made for.
class ConnectionAnswer final : public DeferredAnswer {
 public:
  explicit ConnectionAnswer(std::shared_ptr<ClientConnection> client) : client_(std::move(client)) {}
  bool ClientConnected() const override { return client_->Connected(); }
  void Send(PageResult result) override {
    if (!client_->Connected()) return;
    GetAnswer flags = hgWillSendMySelf;
    switch (result.kind) {
      case PageResult::Kind::Redirect: SendRedirect(*client_, flags, result.url); return;
      case PageResult::Kind::Text:
        client_->AnswerString(flags, result.status, result.contentType, result.headers, std::move(result.body));
        return;
      case PageResult::Kind::NotFound:
        client_->AnswerString(flags, "404 Not Found", {}, {}, "<HTML><BODY>404 Not Found</BODY></HTML>");
        return;
      default:
        client_->AnswerString(flags, result.status, {}, {}, std::move(result.body));
        return;
    }
  }

 private:
  std::shared_ptr<ClientConnection> client_;
};

}  // namespace

struct Router::Request {
  ClientConnection& client;
  const Query& query;
  PageTemplate& page;
  RequestInfo info;
};

Router::Router(Parts parts)
    : parts_(std::move(parts)),
      adminCheck_(std::make_unique<PasswordChecker>()),
      guestCheck_(std::make_unique<PasswordChecker>()) {}

Router::~Router() = default;

void Router::AuthGetType(ClientConnection& client) {
  // A media player's stream token opens the players' documents, and nothing else.
  if (TokenOpensDocument(LowerAscii(PercentDecode(client.Path, false)))) {
    const uint8_t rights = StreamTokenRights(parts_.settings, Query(client.Params).Text("token"));
    if (rights != kNoRights) {
      client.Rights = rights;
      return;
    }
  }
  if (parts_.settings.Password.empty()) {
    client.Rights = kAdministratorRights;
    return;
  }
  client.AuthType = atBasic;
  client.AuthRealm = "Telarion";
}

bool Router::AuthGetPassword(ClientConnection& client, const std::string& user, const std::string& password) {
  const WebSettings& s = parts_.settings;
  if (user == s.User) {
    client.Rights = kAdministratorRights;
    return adminCheck_->Matches(client, s.Password, user, password);
  }
  if (user == s.Guest && s.AllowGuest) {
    client.Rights = kGuestRights;
    return guestCheck_->Matches(client, s.GuestPassword, user, password);
  }
  return false;
}

bool Router::CrossSite(const ClientConnection& client) const {
  // Every Sec-Fetch-Site line counts: one "cross-site" among several is still cross-site.
  for (const auto& [name, value] : client.RequestHeaders)
    if (EqualsNoCase(name, "Sec-Fetch-Site") && EqualsNoCase(Trimmed(value), "cross-site")) return true;
  return false;
}

std::string Router::VersionText() {
  std::string parts[4] = {"0", "0", "0", "0"};
  std::string_view v = TELARION_VERSION;
  for (int i = 0; i < 4 && !v.empty(); ++i) {
    size_t dot = v.find('.');
    parts[i] = std::string(v.substr(0, dot));
    v = dot == std::string_view::npos ? std::string_view() : v.substr(dot + 1);
  }
  std::string text = parts[0] + "." + parts[1] + "." + parts[2] + "." + parts[3];
  if (TELARION_PRERELEASE) text += " (beta)";
  return text;
}

void Router::GetDocument(ClientConnection& c, GetAnswer& flags) {
  // Not authenticated: the server sends its 401 page.
  if (flags == hg401) return;
  const WebSettings& settings = parts_.settings;
  // The media players' documents lie outside the web root and answer by their path.
  const std::string lowerPath = LowerAscii(PercentDecode(c.Path, false));
  if (const PageTable::Entry* document = parts_.pages.FindDocument(lowerPath)) {
    if (document->effect == PageEffect::ChangesState && CrossSite(c)) {
      flags = hg403;
      return;
    }
    const Query query(c.Params);
    PageTemplate unused;
    Request request{c, query, unused, {}};
    request.info.pageName = lowerPath;
    PageContext context = MakeContext(request);
    Answer(c, flags, document->handler(context), unused);
    return;
  }
  // The document's full path, with "..", links and the length limit resolved.
  const std::optional<std::string>& full = c.ResolvedDocument();
  if (!full) {
    flags = hg404;
    return;
  }
  // Logos are served from the web root until a folder of their own is set.
  if (settings.Logopath.empty()) parts_.setLogoPath(settings.Root);
  // Only documents below the document folder (exact comparison of resolved paths).
  if (!IsBelow(*full, parts_.http.ResolvedDocDir())) {
    flags = hg404;
    return;
  }
  // Without the viewer every page becomes the noservice page, static files included.
  std::string page;
  if (!ViewerAvailable(c))
    page = "/noservice.html";
  else if (!c.Path.empty() && c.Path.back() == '/')
    page = LowerAscii(c.Path + "index.html");
  else
    page = LowerAscii(PercentDecode(c.Path, false));

  const Query query(c.Params);
  if (!query.Empty()) {
    platform::DebugOutput("query: " + MaskQuerySecrets(c.Params));
    const bool admin = IsAdministrator(c.Rights);
    // A switch or command answers with the named file unfilled; a guest's is not recognised.
    if (admin && query.Has("switch")) {
      if (CrossSite(c)) {
        flags = hg403;
        return;
      }
      SwitchChannel(AttachedViewer(c), settings.UseFav, query.Int("switch"));
      return;
    }
    if (admin && query.Has("command")) {
      if (CrossSite(c)) {
        flags = hg403;
        return;
      }
      RunViewerCommand(AttachedViewer(c), query.Int("command"));
      return;
    }
    if (query.Has("stream")) {
      if (!streamRequest) {
        flags = hg404;  // no stream control in this build
        return;
      }
      // Stopping a broadcast changes state like a start does; a playlist is only read.
      if (EqualsNoCase(query.Text("stream"), "stop") && CrossSite(c)) {
        flags = hg403;
        return;
      }
      PageTemplate unused;
      Request request{c, query, unused, {}};
      request.info.pageName = page;
      PageContext context = MakeContext(request);
      Answer(c, flags, streamRequest(context), unused);
      return;
    }
    if (admin && query.Has("swcommand")) {
      if (CrossSite(c)) {
        flags = hg403;
        return;
      }
      SelectViewerChannel(AttachedViewer(c), query.Int("swcommand"));
    }
  } else {
    if (page.find("/logos/") != std::string::npos) {
      ServeLogo(c, page);
      return;
    }
    if (page.rfind('.') == std::string::npos) {
      flags = hg404;
      return;
    }
    if (!IsTemplateName(page)) return;  // a static file, sent by the server
  }
  FillTemplatePage(c, flags, page, query);
}

bool Router::NeedsViewer(const ClientConnection& c) const {
  const std::string lowerPath = LowerAscii(PercentDecode(c.Path, false));
  if (parts_.pages.FindDocument(lowerPath)) return true;
  if (!c.Params.empty()) return !Query(c.Params).Empty();
  if (lowerPath.find("/logos/") != std::string::npos) return false;
  return lowerPath.empty() || lowerPath.back() == '/' || IsTemplateName(lowerPath);
}

void Router::ServeLogo(ClientConnection& c, const std::string& page) {
  // The logo folder under Logopath, and the file there; either may differ in case.
  const std::string& logoPath = parts_.settings.Logopath;
  auto logoFolder = ResolveFullPath(FindNoCase(logoPath, "Logos"));
  std::string candidate = FindNoCase(logoPath, std::string_view(page).substr(1));
  auto resolved = ResolveFullPath(candidate);
  if (!logoFolder || !resolved || !IsBelow(*resolved, *logoFolder) || !IsRegularFile(*resolved)) return;
  c.Document = *resolved;
  c.DocumentFolder = *logoFolder;  // the server opens the logo only below this folder
}

PageContext Router::MakeContext(Request& r) {
  ClientConnection& c = r.client;
  r.info.method = c.Method;
  r.info.path = c.Path;
  r.info.peerAddress = c.PeerAddr;
  r.info.host = c.RequestHeader("Host");
  r.info.scheme = c.Secure ? "https" : "http";
  r.info.referer = c.RequestHeader("Referer");
  r.info.localPort = parts_.http.BoundPort();
  PageContext context{parts_.settings, r.query,  c.Rights, AttachedViewer(c), parts_.language,
                      r.page,          r.info,   parts_.server, {}};
  context.defer = [&c] { return std::shared_ptr<DeferredAnswer>(std::make_shared<ConnectionAnswer>(c.Keep())); };
  return context;
}

void Router::FillTemplatePage(ClientConnection& c, GetAnswer& flags, const std::string& page, const Query& query) {
  // The template, looked up without regard to case and only inside the web root.
  PageTemplate t;
  bool exists = false;
  const std::string root = WithoutTrailingSlash(parts_.settings.Root);
  auto resolvedRoot = ResolveFullPath(root);
  auto file = ResolveFullPath(FindNoCase(root, std::string_view(page).substr(1)));
  std::optional<std::string_view> below = resolvedRoot && file ? PathBelow(*file, *resolvedRoot) : std::nullopt;
  // Opened below the root with the kernel keeping it there, so a link swapped in since the
  // lookup cannot lead outside; only what was opened is read.
  int fd = below ? OpenBeneath(*resolvedRoot, *below) : -1;
  if (fd >= 0) {
    exists = t.LoadFromOpenFile(fd, *file);
    ::close(fd);
  }
  if (exists) {
    t.Prepare();
    ApplyLanguage(parts_.language, AttachedViewer(c), t);
  }
  platform::DebugOutput("page: " + page);
  const std::string& aktion = query.Text("aktion");

  Request request{c, query, t, {}};
  request.info.pageName = page;
  PageContext context = MakeContext(request);
  PageResult result;
  if (page.find("/index.html") != std::string::npos || page.back() == '/') {
    // The start page ignores `aktion`.
    t.Assign("version", VersionText());
    t.Assign("host", EscapeHtml(0, platform::OwnHostName()));
    const std::string& start = parts_.settings.Startpage;
    t.Assign("loginpage", EscapeHtml(0, start + ".html?aktion=" + start));
  } else if (page.find("/fb.html") != std::string::npos) {
    if (parts_.pages.channelFragment) result = parts_.pages.channelFragment(context);
  } else if (page == "/noservice.html") {
    if (EqualsNoCase(aktion, "noservice") && parts_.pages.noservice) result = parts_.pages.noservice(context);
  } else if (page == "/properties.html") {
    if (!exists) {
      flags = hg404;
      return;
    }
    if (parts_.pages.propertiesFragment) result = parts_.pages.propertiesFragment(context);
  } else if (const PageTable::Entry* entry = parts_.pages.Find(aktion)) {
    if (entry->effect == PageEffect::ChangesState && CrossSite(c)) {
      flags = hg403;
      return;
    }
    result = entry->handler(context);
  }
  Answer(c, flags, std::move(result), t);
}

void Router::Answer(ClientConnection& c, GetAnswer& flags, PageResult result, PageTemplate& t) {
  c.DocStream.reset();
  switch (result.kind) {
    case PageResult::Kind::Page: {
      // An empty page leaves the answer to the flags: the file as it is, or the error page.
      std::string body = t.RenderToStream();
      if (!body.empty()) {
        c.DocStream = std::move(body);
        c.AnswerStream(flags);
      }
      return;
    }
    case PageResult::Kind::Redirect: SendRedirect(c, flags, result.url); return;
    case PageResult::Kind::NotFound: flags = hg404; return;
    case PageResult::Kind::BadRequest:
      c.AnswerString(flags, "400 Bad Request", {}, {},
                     "<HTML><HEAD><TITLE>400 Bad Request</TITLE></HEAD><BODY><H1>400 Bad Request</H1>" +
                         EscapeHtml(0, result.body) + "</BODY></HTML>");
      return;
    case PageResult::Kind::Text:
      c.AnswerString(flags, result.status, result.contentType, result.headers, std::move(result.body));
      return;
    case PageResult::Kind::Later: flags = hgWillSendMySelf; return;
    case PageResult::Kind::Streaming:
      c.AnswerStreaming(flags, result.status, result.contentType, result.headers, std::move(result.streamingBody));
      return;
  }
}

void SendRedirect(ClientConnection& client, GetAnswer& flags, std::string_view url) {
  std::string target;
  for (char c : url)
    if (c != '\r' && c != '\n') target.push_back(c);
  std::string body = "<HTML><HEAD><TITLE>Redir</TITLE></HEAD>\r\n<BODY>You should be redirected automatically !<BR>\r\n"
                     "<A HREF=\"" +
                     EscapeHtml(0, target) + "\">Click Here</A><BR>\r\n</BODY></HTML>";
  client.AnswerString(flags, "302 Moved", {}, "Location: " + target + "\r\n", std::move(body));
}

void AnswerFailedRequest(ClientConnection& client, GetAnswer& flags, const std::exception* failure) {
  const bool badInput = failure != nullptr && (dynamic_cast<const std::invalid_argument*>(failure) != nullptr ||
                                               dynamic_cast<const std::out_of_range*>(failure) != nullptr);
  std::string line = client.Method + " " + client.Path;
  if (!client.Params.empty()) line += "?" + MaskQuerySecrets(client.Params);
  platform::DebugOutput("request failed: " + line + ": " + (failure ? failure->what() : "unknown error"));
  const char* status = badInput ? "400 Bad Request" : "500 Internal Server Error";
  client.KeepAlive = false;
  client.AnswerString(flags, status, {}, {},
                      std::string("<HTML><HEAD><TITLE>") + status + "</TITLE></HEAD><BODY><H1>" + status +
                          "</H1></BODY></HTML>");
}

}  // namespace portico
