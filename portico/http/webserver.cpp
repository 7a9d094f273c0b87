#include "portico/http/webserver.h"

#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include "platform/debug_output.h"
#include "platform/window_messages.h"
#include "portico/http/accounts.h"
#include "portico/http/file_lookup.h"
#include "portico/http/html_escape.h"
#include "portico/http/http_server.h"
#include "portico/http/query_values.h"
#include "portico/template/template_power.h"
#include "portico/viewer/channel_list.h"
#include "portico/viewer/viewer_session.h"

namespace portico {

namespace {

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

TRIVAzezedede::TRIVAzezedede(boost::asio::io_context& io) : io_(&io) { Init(); }

TRIVAzezedede::TRIVAzezedede() : ownIo_(std::make_unique<boost::asio::io_context>()), io_(ownIo_.get()) { Init(); }

void TRIVAzezedede::Init() {
  RelaycastMessage = platform::RegisterWindowMessage("Relaycast Telarion");
  server_ = std::make_unique<THttpServer>(*io_);
  adminCheck_ = std::make_unique<TPasswordChecker>();
  guestCheck_ = std::make_unique<TPasswordChecker>();
  server_->OnAuthGetType = [this](TDVBHTTPClient& c) { HandleAuthGetType(c); };
  server_->OnAuthGetPassword = [this](TDVBHTTPClient& c, const std::string& u, const std::string& p) {
    return HandleAuthGetPassword(c, u, p);
  };
  server_->OnGetDocument = [this](TDVBHTTPClient& c, THttpGetFlag& f) { HandleGetDocument(c, f); };
  for (const char* aktion : {"config", "timer_add", "timer_delete", "rec_delete", "rec_refresh", "rec_cleanup",
                             "streamconfig2"})
    MarkStateChanging(aktion);
}

TRIVAzezedede::~TRIVAzezedede() {
  // Closes the listening socket and every connection before the handlers they call go away.
  server_->Stop();
  server_.reset();
}

boost::asio::io_context& TRIVAzezedede::IoContext() { return *io_; }
THttpServer& TRIVAzezedede::Server() { return *server_; }

void TRIVAzezedede::StartServer() {
  if (server_->Listening()) return;
  server_->Port = Port;
  server_->Addr = IP;
  server_->DocDir = WithoutTrailingSlash(Root);
  server_->Start();
}

void TRIVAzezedede::StopServer() { server_->Stop(); }
bool TRIVAzezedede::Listening() const { return server_->Listening(); }
uint16_t TRIVAzezedede::BoundPort() const { return server_->BoundPort(); }

void TRIVAzezedede::HandleAuthGetType(TDVBHTTPClient& client) {
  if (Password.empty()) {
    client.Rights = 12;
    return;
  }
  client.AuthType = atBasic;
  client.AuthRealm = "Telarion";
}

bool TRIVAzezedede::HandleAuthGetPassword(TDVBHTTPClient& client, const std::string& user,
                                          const std::string& password) {
  if (user == User) {
    client.Rights = 12;
    return adminCheck_->Matches(Password, user, password);
  }
  if (user == Guest && AllowGuest) {
    client.Rights = 2;
    return guestCheck_->Matches(GuestPassword, user, password);
  }
  return false;
}

void TRIVAzezedede::RegisterPage(std::string_view aktion, TPageHandler handler, bool changesState) {
  pages_[LowerAscii(aktion)] = std::move(handler);
  if (changesState) MarkStateChanging(aktion);
}

void TRIVAzezedede::MarkStateChanging(std::string_view aktion) { stateChanging_.insert(LowerAscii(aktion)); }

bool TRIVAzezedede::IsStateChanging(std::string_view aktion) const {
  return stateChanging_.count(LowerAscii(aktion)) != 0;
}

void TRIVAzezedede::ApplyLanguage(TTemplatePower& page) {
  if (ApplyLanguageHook) ApplyLanguageHook(*this, page);
}

bool TRIVAzezedede::CrossSite(const TDVBHTTPClient& client) const {
  std::string site = client.RequestHeader("Sec-Fetch-Site");
  while (!site.empty() && (site.back() == ' ' || site.back() == '\t')) site.pop_back();
  while (!site.empty() && (site.front() == ' ' || site.front() == '\t')) site.erase(site.begin());
  return EqualsNoCase(site, "cross-site");
}

std::string TRIVAzezedede::VersionText() {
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

std::string TRIVAzezedede::EscapeHtml(int32_t charset, std::string_view text) {
  return portico::EscapeHtml(charset, text);
}

void TRIVAzezedede::SendRedirect(TDVBHTTPClient& client, THttpGetFlag& flags, std::string_view url) {
  std::string target;
  for (char c : url)
    if (c != '\r' && c != '\n') target.push_back(c);
  std::string body = "<HTML><HEAD><TITLE>Redir</TITLE></HEAD>\r\n<BODY>You should be redirected automatically !<BR>\r\n"
                     "<A HREF=\"" +
                     portico::EscapeHtml(0, target) + "\">Click Here</A><BR>\r\n</BODY></HTML>";
  client.AnswerString(flags, "302 Moved", {}, "Location: " + target + "\r\n", std::move(body));
}

void TRIVAzezedede::SetLogoPath(const std::string& folder) {
  // The channel list keeps the folder its table was built from and rebuilds only for another
  // one, so a Logopath assigned directly still gets its table here.
  Logopath = folder;
  viewer::SetLogoPath(folder);
}

void TRIVAzezedede::SwitchChannel(int32_t position) {
  viewer::ITelarion* v = viewer::ViewerSession::Viewer();
  if (!viewer::ViewerSession::Connected() || position < 0) return;
  // A position past the end raises, which ends the request.
  const viewer::TChannel& channel = viewer::ChannelAt(viewer::SelectedChannels(UseFav), position);
  int32_t found = v->ChannelStore().FindChannel(channel.ChannelID);
  if (found >= 0) v->SetCurrentChannel(found);
}

void TRIVAzezedede::RunViewerCommand(int32_t command) {
  if (viewer::ViewerSession::Connected()) viewer::ViewerSession::Viewer()->SendCommand(command);
}

void TRIVAzezedede::SelectViewerChannel(int32_t position) {
  if (viewer::ViewerSession::Connected() && position >= 0) viewer::ViewerSession::Viewer()->SetCurrentChannel(position);
}

void TRIVAzezedede::HandleGetDocument(TDVBHTTPClient& c, THttpGetFlag& flags) {
  // 1. Not authenticated: the server sends its 401 page.
  if (flags == hg401) return;
  // 2. The document's full path, with "..", links and the length limit resolved.
  const std::optional<std::string>& full = c.ResolvedDocument();
  if (!full) {
    flags = hg404;
    return;
  }
  // 3.
  if (Logopath.empty()) SetLogoPath(Root);
  // 4. Only documents below the document folder (exact comparison of resolved paths).
  if (!IsBelow(*full, server_->ResolvedDocDir())) {
    flags = hg404;
    return;
  }
  // 5. The page name.
  std::string page;
  if (!viewer::ViewerSession::Connected())
    page = "/noservice.html";
  else if (!c.Path.empty() && c.Path.back() == '/')
    page = LowerAscii(c.Path + "index.html");
  else
    page = LowerAscii(PercentDecode(c.Path, false));

  if (!c.Params.empty()) {
    // 6. Commands in the query.
    platform::DebugOutput("query: " + MaskQuerySecrets(c.Params));
    const bool admin = c.HasAdminRights();
    if (admin && QueryValue(c.Params, "switch")) {
      if (CrossSite(c)) {
        flags = hg403;
        return;
      }
      SwitchChannel(QueryInt(c.Params, "switch"));
      return;
    }
    if (admin && QueryValue(c.Params, "command")) {
      if (CrossSite(c)) {
        flags = hg403;
        return;
      }
      RunViewerCommand(QueryInt(c.Params, "command"));
      return;
    }
    if (QueryValue(c.Params, "stream")) {
      if (StreamRequest)
        StreamRequest(c, flags);
      else
        flags = hg404;  // no stream control in this build
      return;
    }
    if (admin && QueryValue(c.Params, "swcommand")) {
      if (CrossSite(c)) {
        flags = hg403;
        return;
      }
      SelectViewerChannel(QueryInt(c.Params, "swcommand"));
    }
  } else {
    // 7. Logos, then static files by extension.
    if (page.find("/logos/") != std::string::npos) {
      ServeLogo(c, page);
      return;
    }
    size_t dot = page.rfind('.');
    if (dot == std::string::npos) {
      flags = hg404;
      return;
    }
    if (std::string_view(".html.htm").find(std::string_view(page).substr(dot)) == std::string_view::npos) return;
  }
  FillTemplatePage(c, flags, page);
}

void TRIVAzezedede::ServeLogo(TDVBHTTPClient& c, const std::string& page) {
  // The logo folder under Logopath, and the file there; either may differ in case.
  auto logoFolder = ResolveFullPath(FindNoCase(Logopath, "Logos"));
  std::string candidate = FindNoCase(Logopath, std::string_view(page).substr(1));
  auto resolved = ResolveFullPath(candidate);
  if (!logoFolder || !resolved || !IsBelow(*resolved, *logoFolder) || !IsRegularFile(*resolved)) return;
  c.Document = *resolved;
  c.DocumentInAllowedFolder = true;
}

void TRIVAzezedede::FillTemplatePage(TDVBHTTPClient& c, THttpGetFlag& flags, const std::string& page) {
  // 8. The template, looked up without regard to case and only inside the web root.
  TTemplatePower t;
  bool exists = false;
  auto root = ResolveFullPath(WithoutTrailingSlash(Root));
  auto file = ResolveFullPath(FindNoCase(WithoutTrailingSlash(Root), std::string_view(page).substr(1)));
  if (root && file && IsBelow(*file, *root) && IsRegularFile(*file) && t.LoadFromFile(*file)) {
    exists = true;
    t.Prepare();
    ApplyLanguage(t);
  }
  // 9.
  platform::DebugOutput("page: " + page);
  const std::string aktion = QueryText(c.Params, "aktion");
  // 10. The filler.
  if (page.find("/index.html") != std::string::npos || page.back() == '/') {
    t.Assign("version", VersionText());
    t.Assign("host", portico::EscapeHtml(0, HostName()));
    t.Assign("loginpage", portico::EscapeHtml(0, Startpage + ".html?aktion=" + Startpage));
  } else if (page.find("/fb.html") != std::string::npos) {
    if (ChannelFragment) ChannelFragment(t, 0);
  } else if (page == "/noservice.html") {
    if (EqualsNoCase(aktion, "noservice") && NoserviceHandler) NoserviceHandler(t, c, flags);
  } else if (page == "/properties.html") {
    if (!exists) {
      flags = hg404;
      return;
    }
    if (PropertiesFragment) PropertiesFragment(t, 0);
  } else if (auto it = pages_.find(LowerAscii(aktion)); it != pages_.end()) {
    if (IsStateChanging(aktion) && CrossSite(c)) {
      flags = hg403;
      return;
    }
    it->second(t, c, flags);
  }
  // 11. The answer: the rendered page, or whatever Flags say when it is empty.
  c.DocStream.reset();
  std::string body = t.RenderToStream();
  if (!body.empty()) {
    c.DocStream = std::move(body);
    c.AnswerStream(flags);
  }
}

}  // namespace portico
