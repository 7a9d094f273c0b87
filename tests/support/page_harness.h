#pragma once
// Runs a page handler the way the routing does, without a server: settings, rights, query,
// viewer and language texts are plain fields; the ServerControl calls are counted.

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "portico/pages/page_context.h"
#include "portico/template/page_template.h"
#include "portico/viewer/viewer_session.h"

namespace testsupport {

class PageHarness : public portico::ServerControl {
 public:
  portico::WebSettings settings;
  portico::LanguageTexts language;
  portico::RequestInfo request;
  uint8_t rights = portico::kAdministratorRights;
  // The viewer pages see: the attached one while it counts as connected, as the routing does.
  bool useSessionViewer = true;
  viewer::ITelarion* viewer = nullptr;

  int restarts = 0;
  int saves = 0;
  std::vector<std::string> languagesLoaded;
  std::string programDir;
  std::shared_ptr<portico::DeferredAnswer> deferred;  // set by a page that answers later

  portico::PageResult Run(const portico::PageHandler& handler, portico::PageTemplate& page, std::string_view params) {
    const portico::Query query(params);
    viewer::ITelarion* v = viewer;
    if (useSessionViewer) v = viewer::ViewerSession::Connected() ? viewer::ViewerSession::Viewer() : nullptr;
    portico::PageContext context{settings, query, rights, v, language, page, request, *this, {}};
    context.defer = [this] {
      deferred = std::make_shared<Recorded>();
      return deferred;
    };
    return handler(context);
  }

  // A later answer, kept for the test to look at.
  struct Recorded : portico::DeferredAnswer {
    bool connected = true;
    std::vector<portico::PageResult> sent;
    bool ClientConnected() const override { return connected; }
    void Send(portico::PageResult result) override { sent.push_back(std::move(result)); }
  };

  void RestartServer() override { ++restarts; }
  portico::WebSettings& MutableSettings() override { return settings; }
  void SaveSettings() override { ++saves; }
  // Like the server: the name becomes the setting; `languageMissing` plays a missing language file.
  bool languageMissing = false;
  void LoadLanguage(const std::string& name) override {
    languagesLoaded.push_back(name);
    if (languageMissing) throw std::runtime_error("Missing language File");
    settings.Language = name;
  }
  std::string ProgramDir() const override { return programDir; }
};

}  // namespace testsupport
