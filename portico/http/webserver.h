#pragma once
// The web server object: owns the settings, the language texts, the page table, the router
// and the HTTP server, and is what pages reach as ServerControl. Everything runs on the thread
// that runs IoContext().

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "portico/pages/page_context.h"
#include "portico/pages/page_table.h"

namespace boost::asio {
class io_context;
}

namespace portico::stream {
class StreamService;
}

namespace portico {

class ChannelStreamHub;
class HttpServer;
class Router;

class WebServer final : public ServerControl {
 public:
  // The server runs on `io`; the caller runs it.
  explicit WebServer(boost::asio::io_context& io);
  // The same on an io_context of the object's own (see IoContext()).
  WebServer();
  ~WebServer() override;
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  boost::asio::io_context& IoContext();

  WebSettings settings;
  LanguageTexts language;
  PageTable pages;

  // Stream control: the broadcasts, the relay to the in-page player, the stream pages' state.
  // Ends with the server, stopping every broadcast.
  std::shared_ptr<stream::StreamService> stream;
  // The media players' channel streams: one connection to the plug-in shared by every player.
  std::shared_ptr<ChannelStreamHub> playerStreams;
  // The registered window message that the streaming plug-in listens to, registered at construction.
  uint32_t RelaycastMessage = 0;

  // Listens on IP:Port with Root as the document folder. Does nothing while listening.
  // Throws std::system_error when the socket cannot listen.
  void StartServer();
  // Closes the listening socket and every connection. Safe inside a request: that request's
  // answer is still sent, then its connection closes.
  void StopServer();
  bool Listening() const;
  // The port actually bound (useful with Port "0"); 0 while not listening.
  uint16_t BoundPort() const;
  HttpServer& Server();
  Router& Routing();

  // Sets Logopath and rebuilds the logo table (once per distinct folder).
  void SetLogoPath(const std::string& folder);

  // --- ServerControl ---
  void RestartServer() override;
  WebSettings& MutableSettings() override { return settings; }
  void SaveSettings() override;
  void LoadLanguage(const std::string& name) override;
  std::string ProgramDir() const override;

  // Set by the main window: writes the settings file; the folder of the program.
  std::function<void()> saveSettings;
  // Set by the main window: calls `done` later with whether the attached viewer answers (see
  // IViewerLink::WhenAnswering). Requests that would call the viewer wait for it, so that a
  // viewer that stopped holds up no more than them, never the loop; unset, they go on at once.
  std::function<void(std::function<void(bool answering)> done)> whenViewerAnswers;
  std::string programDir;

 private:
  void Init();

  std::unique_ptr<boost::asio::io_context> ownIo_;
  boost::asio::io_context* io_;
  std::unique_ptr<HttpServer> server_;
  std::unique_ptr<Router> router_;
};

}  // namespace portico
