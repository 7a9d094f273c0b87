#include "portico/http/webserver.h"

#include <boost/asio/io_context.hpp>
#include <exception>
#include <iostream>
#include <stdexcept>

#include "platform/debug_output.h"
#include "platform/window_messages.h"
#include "portico/http/http_server.h"
#include "portico/http/router.h"
#include "portico/http/tls_setup.h"
#include "portico/pages/language.h"
#include "portico/pages/players/channel_stream_hub.h"
#include "portico/pages/players/player_documents.h"
#include "portico/stream/stream_service.h"
#include "portico/shell/config_dir.h"
#include "portico/stream/install_stream.h"
#include "portico/stream/preset_file.h"
#include "portico/stream/stream_choices.h"
#include "portico/viewer/channel_list.h"
#include "portico/viewer/viewer_session.h"

namespace portico {
namespace {

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The TLS context of [General] TLS=1: the named PEM files, or the self-signed pair of the
// configuration folder (made at the first start), whose place and fingerprint the operator is
// told so that players and browsers can be pointed at it.
std::shared_ptr<boost::asio::ssl::context> ServerTlsContext(const WebSettings& settings) {
  if (!settings.Certificate.empty() || !settings.Key.empty()) {
    if (settings.Certificate.empty() || settings.Key.empty())
      throw std::runtime_error("TLS needs both Certificate= and Key=, or neither for a self-signed pair");
    return MakeServerTlsContext(settings.Certificate, settings.Key);
  }
  const SelfSignedPair pair = EnsureSelfSignedPair(ConfigDir());
  std::cerr << "portico: " << (pair.made ? "made the self-signed certificate " : "HTTPS with the self-signed certificate ")
            << pair.certificateFile << " (key " << pair.keyFile << "), SHA-256 fingerprint " << pair.fingerprint
            << std::endl;
  return MakeServerTlsContext(pair.certificateFile, pair.keyFile);
}

}  // namespace

WebServer::WebServer(boost::asio::io_context& io) : io_(&io) { Init(); }

WebServer::WebServer() : ownIo_(std::make_unique<boost::asio::io_context>()), io_(ownIo_.get()) { Init(); }

void WebServer::Init() {
  RelaycastMessage = platform::RegisterWindowMessage("Relaycast Telarion");
  server_ = std::make_unique<HttpServer>(*io_);
  router_ = std::make_unique<Router>(Router::Parts{settings, language, pages, *this, *server_,
                                                   [this](const std::string& folder) { SetLogoPath(folder); }});
  server_->OnAuthGetType = [this](ClientConnection& c) { router_->AuthGetType(c); };
  server_->OnAuthGetPassword = [this](ClientConnection& c, const std::string& u, const std::string& p) {
    return router_->AuthGetPassword(c, u, p);
  };
  // The stream presets of the installation; without one (a test's server) the built-in ones.
  settings.Presets = Startup().ProgramDir.empty() ? stream::BuiltInPresets()
                                                  : stream::LoadPresets(stream::StreamSettingsFile(true));
  settings.CurrentPreset = settings.Presets.front();
  stream = stream::InstallStreamControl(*io_, pages, router_->streamRequest);
  playerStreams = RegisterPlayerDocuments(pages, *io_, stream::kRelayPluginPort,
                                          [weak = std::weak_ptr<stream::StreamService>(stream)] {
                                            if (auto service = weak.lock()) service->StartRelayPlugin();
                                          });
  server_->OnBeforeDocument = [this](ClientConnection& c, std::function<void()> release) {
    if (!whenViewerAnswers || !viewer::ViewerSession::Connected() || !router_->NeedsViewer(c)) return true;
    whenViewerAnswers([client = c.Keep(), release = std::move(release)](bool answering) {
      client->ViewerAway = !answering;
      release();
    });
    return false;
  };
  server_->OnGetDocument = [this](ClientConnection& c, GetAnswer& f) {
    // A page that fails ends its own request with an error page; the others go on.
    try {
      router_->GetDocument(c, f);
    } catch (const std::exception& e) {
      AnswerFailedRequest(c, f, &e);
    } catch (...) {
      AnswerFailedRequest(c, f, nullptr);
    }
  };
}

WebServer::~WebServer() {
  if (!Startup().ProgramDir.empty()) {
    try {
      stream::SavePresets(stream::StreamSettingsFile(true), settings.Presets);
    } catch (const std::exception& e) {
      platform::DebugOutput(std::string("stream presets not saved: ") + e.what());
    }
  }
  // Closes the listening socket and every connection before the handlers they call go away.
  server_->Stop();
  server_.reset();
  stream.reset();  // stops every broadcast
  playerStreams.reset();
}

boost::asio::io_context& WebServer::IoContext() { return *io_; }
HttpServer& WebServer::Server() { return *server_; }
Router& WebServer::Routing() { return *router_; }

void WebServer::StartServer() {
  if (server_->Listening()) return;
  server_->Port = settings.Port;
  server_->Addr = settings.IP;
  server_->DocDir = WithoutTrailingSlash(settings.Root);
  server_->Tls = settings.TLS ? ServerTlsContext(settings) : nullptr;
  server_->Start();
}

void WebServer::StopServer() { server_->Stop(); }
bool WebServer::Listening() const { return server_->Listening(); }
uint16_t WebServer::BoundPort() const { return server_->BoundPort(); }

void WebServer::RestartServer() {
  StopServer();
  StartServer();
}

void WebServer::SaveSettings() {
  if (saveSettings) saveSettings();
}

void WebServer::LoadLanguage(const std::string& name) {
  settings.Language = portico::LoadLanguage(language, ProgramDir(), name);
}

std::string WebServer::ProgramDir() const { return programDir; }

void WebServer::SetLogoPath(const std::string& folder) {
  // The channel list keeps the folder its table was built from and rebuilds only for another
  // one, so a Logopath assigned directly still gets its table here.
  settings.Logopath = folder;
  viewer::SetLogoPath(folder);
}

}  // namespace portico
