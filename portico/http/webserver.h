#pragma once
// TRIVAzezedede: the web server object. Owns the HTTP server and every setting the pages use,
// and decides for every GET request what is answered: a static file, a logo, the effect of a
// command in the query, or a template page filled by a registered page handler.
//
// Everything runs on the thread that runs IoContext(). Page handlers are registered by the page
// modules (RegisterPage); the fragments, the noservice page, the stream request and the
// language texts are hooks their modules fill.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "portico/http/http_connection.h"
#include "portico/http/language_hook.h"
#include "portico/http/stream_preset.h"

namespace boost::asio {
class io_context;
}

namespace portico {

class THttpServer;
class TPasswordChecker;
class TTemplatePower;

// A page handler: fills the prepared template (language texts already assigned). One that
// answers by itself (SendRedirect, AnswerString) sets Flags through that call and empties the
// template with ClearTemplate(), so that nothing more is sent. One that answers later (after a
// timer) renders what it needs now, empties the template, sets Flags to hgWillSendMySelf and
// keeps client.Keep(); the connection waits, others go on, until it answers on that pointer.
using TPageHandler = std::function<void(TTemplatePower& page, TDVBHTTPClient& client, THttpGetFlag& flags)>;
// The fragments "/fb.html" (given 0) and "/properties.html" (number unused).
using TFragmentHandler = std::function<void(TTemplatePower& page, int number)>;
// The query key `stream`: may answer, or set Flags to hg404.
using TStreamRequestHandler = std::function<void(TDVBHTTPClient& client, THttpGetFlag& flags)>;

class TRIVAzezedede {
 public:
  // The server runs on `io`; the caller runs it.
  explicit TRIVAzezedede(boost::asio::io_context& io);
  // The same on an io_context of the object's own (see IoContext()).
  TRIVAzezedede();
  ~TRIVAzezedede();
  TRIVAzezedede(const TRIVAzezedede&) = delete;
  TRIVAzezedede& operator=(const TRIVAzezedede&) = delete;

  boost::asio::io_context& IoContext();

  // --- settings (loaded and saved by the settings module) ---
  std::string VlcError;        // the transcoding library's last error text
  std::string IP = "127.0.0.1";
  int32_t EPGAfter = 3;
  int32_t EPGBefore = 3;
  std::string Guest = "guest";
  std::string GuestPassword;  // as stored: a salted hash, or plain text, or empty (no guest)
  bool AllowGuest = false;
  std::string Language = "english";
  std::vector<std::string> LanguageStrings;  // sorted lines "name=text"
  std::string Logopath;        // the folder that holds "Logos"
  std::string Password;       // as stored; empty turns authentication off. Set by the settings.
  std::string Port = "80";
  std::string Root;            // the web root
  int32_t Showhours = 0;
  bool ShowRadio = true;
  bool ShowRecWin = true;
  bool ShowTV = true;
  std::string Startpage = "epg_list";
  bool UseFav = false;
  std::string User = "admin";
  TPresets Presets;
  TPreset CurrentPreset;
  std::vector<std::string> Broadcasts;  // names of the running broadcasts
  void* VlcInstance = nullptr;          // the transcoding library instance, none while null
  // The registered window message that the streaming plug-in listens to, registered at construction.
  uint32_t RelaycastMessage = 0;

  // --- server ---
  // Listens on IP:Port with Root as the document folder. Does nothing while listening.
  // Throws std::system_error when the socket cannot listen.
  void StartServer();
  // Closes the listening socket and every connection. Safe inside a request: that request's
  // answer is still sent, then its connection closes.
  void StopServer();
  bool Listening() const;
  // The port actually bound (useful with Port "0"); 0 while not listening.
  uint16_t BoundPort() const;
  THttpServer& Server();

  // --- the server's events ---
  void HandleGetDocument(TDVBHTTPClient& client, THttpGetFlag& flags);
  void HandleAuthGetType(TDVBHTTPClient& client);
  bool HandleAuthGetPassword(TDVBHTTPClient& client, const std::string& user, const std::string& password);

  // --- commands ---
  void SwitchChannel(int32_t position);        // position in SelectedChannels
  void RunViewerCommand(int32_t command);
  void SelectViewerChannel(int32_t position);  // position in the viewer's own channel list

  // --- response helpers ---
  void SendRedirect(TDVBHTTPClient& client, THttpGetFlag& flags, std::string_view url);
  static std::string EscapeHtml(int32_t charset, std::string_view text);
  // Sets Logopath and rebuilds the logo table (once per distinct folder).
  void SetLogoPath(const std::string& folder);

  // --- page table ---
  // Registers the handler of an `aktion` (matched without regard to case). changesState marks
  // a page that changes timers, recordings, settings or starts a stream: a cross-site request
  // for it is refused.
  void RegisterPage(std::string_view aktion, TPageHandler handler, bool changesState = false);
  void MarkStateChanging(std::string_view aktion);
  bool IsStateChanging(std::string_view aktion) const;

  TFragmentHandler ChannelFragment;     // "/fb.html"
  TFragmentHandler PropertiesFragment;  // "/properties.html"
  TPageHandler NoserviceHandler;        // "/noservice.html" with aktion "noservice"
  TStreamRequestHandler StreamRequest;  // query key `stream`
  TApplyLanguageHook ApplyLanguageHook;
  void ApplyLanguage(TTemplatePower& page);

  // The start page's `version`: "major.minor.patch.build", plus " (beta)" for a pre-release.
  static std::string VersionText();

 private:
  void Init();
  bool CrossSite(const TDVBHTTPClient& client) const;
  void ServeLogo(TDVBHTTPClient& client, const std::string& pageName);
  void FillTemplatePage(TDVBHTTPClient& client, THttpGetFlag& flags, const std::string& pageName);

  std::unique_ptr<boost::asio::io_context> ownIo_;
  boost::asio::io_context* io_;
  std::unique_ptr<THttpServer> server_;
  std::unique_ptr<TPasswordChecker> adminCheck_;
  std::unique_ptr<TPasswordChecker> guestCheck_;
  std::map<std::string, TPageHandler, std::less<>> pages_;  // key: lower-case aktion
  std::set<std::string, std::less<>> stateChanging_;        // lower-case aktions
};

}  // namespace portico
