#pragma once
// Everything a page handler is given for one request, and nothing of the HTTP server: the
// settings (read-only), the decoded query, the request's rights, the viewer (nullptr while not
// connected), the language texts and the prepared template. What a page may ask of the server
// itself goes through ServerControl.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "portico/pages/page_result.h"
#include "portico/pages/query.h"
#include "portico/pages/rights.h"
#include "portico/pages/web_settings.h"

namespace viewer {
class ITelarion;
}

namespace portico {

class PageTemplate;

// The request as a page sees it.
struct RequestInfo {
  std::string method;       // "GET", "HEAD"
  std::string path;         // as received, percent escapes still in it, without the query
  std::string pageName;     // lower-cased, "/epg_list.html"
  std::string peerAddress;  // the client's address (per-client state such as broadcasts)
  std::string host;         // the Host header as sent, empty when absent
  std::string referer;      // the Referer header as sent, empty when absent
  std::string scheme = "http";
  uint16_t localPort = 0;   // the port the request came in on
};

// The language texts: sorted "name=text" lines of the language in use.
struct LanguageTexts {
  std::string language;            // the name of the language in use
  std::vector<std::string> lines;  // sorted "name=text"
  // The text of `name` (first match without regard to case), or "".
  std::string Text(std::string_view name) const;
};

// What a page may ask of the server beyond filling its template.
class ServerControl {
 public:
  virtual ~ServerControl() = default;
  // Stops listening and every connection, then listens again; the current request is still answered.
  virtual void RestartServer() = 0;
  // The settings for a page that changes them (configuration); other pages read context.settings.
  virtual WebSettings& MutableSettings() = 0;
  // Writes the settings file.
  virtual void SaveSettings() = 0;
  // Loads language `name` and applies it to the server's texts; throws when no language file is found.
  virtual void LoadLanguage(const std::string& name) = 0;
  // The folder of the program, ending in "/": Language/, Web/, the settings file.
  virtual std::string ProgramDir() const = 0;
};

struct PageContext {
  const WebSettings& settings;
  const Query& query;
  uint8_t rights = kNoRights;
  viewer::ITelarion* viewer = nullptr;
  const LanguageTexts& language;
  PageTemplate& page;
  const RequestInfo& request;
  ServerControl& server;
  // For a page that answers Later: the handle to answer through. Valid during the handler.
  std::function<std::shared_ptr<DeferredAnswer>()> defer;

  bool IsAdministrator() const { return portico::IsAdministrator(rights); }
  bool ViewerConnected() const { return viewer != nullptr; }
};

using PageHandler = std::function<PageResult(PageContext&)>;

}  // namespace portico
