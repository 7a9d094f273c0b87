#include "portico/pages/players/stream_token_page.h"

#include "portico/pages/html_escape.h"
#include "portico/pages/players/player_links.h"
#include "portico/pages/players/player_paths.h"
#include "portico/pages/players/stream_tokens.h"
#include "portico/pages/query_values.h"
#include "portico/template/page_template.h"

namespace portico {
namespace {

// The settings field of the account a query value names ("admin" or "guest"), or nullptr.
std::string* TokenHashOf(WebSettings& settings, std::string_view account) {
  if (EqualsNoCase(account, "admin")) return &settings.StreamTokenHash;
  if (EqualsNoCase(account, "guest")) return &settings.GuestStreamTokenHash;
  return nullptr;
}

void FillStates(PageContext& context, const WebSettings& settings) {
  const auto state = [&](const std::string& hash) {
    return EscapeHtml(0, context.language.Text(hash.empty() ? "lngTokenNone" : "lngTokenSet"));
  };
  context.page.AssignGlobal("adminstate", state(settings.StreamTokenHash));
  context.page.AssignGlobal("gueststate", state(settings.GuestStreamTokenHash));
  context.page.AssignGlobal("guestnote", settings.AllowGuest ? "" : EscapeHtml(0, context.language.Text("lngTokenGuestOff")));
}

}  // namespace

PageResult StreamTokenPage(PageContext& context) {
  PageTemplate& page = context.page;
  if (!context.IsAdministrator()) {
    page.NewBlock("norights");
    return PageResult::Filled();
  }
  WebSettings& settings = context.server.MutableSettings();
  const std::string& make = context.query.Text("make");
  const std::string& revoke = context.query.Text("revoke");
  if (std::string* hash = TokenHashOf(settings, make)) {
    const std::string token = NewStreamToken();
    *hash = StreamTokenHash(token);
    context.server.SaveSettings();
    // Shown this once: the settings keep only its hash.
    const std::string base = ServerBaseUrl(context);
    page.NewBlock("newtoken");
    page.Assign("token", token);
    page.Assign("playlisturl", EscapeHtml(0, base + std::string(kPlaylistPath) + "?token=" + token));
    page.Assign("guideurl", EscapeHtml(0, base + std::string(kGuideExportPath) + "?token=" + token));
    // The start page takes the token from the fragment, which never reaches a server or a log.
    page.Assign("startlink", "index.html#token=" + token);
    FillStates(context, settings);
    // The answer carries a secret: no cache may keep it.
    return PageResult::TextAnswer(page.RenderToStream(), "text/html; charset=utf-8", "Cache-Control: no-store\r\n");
  } else if (std::string* hash = TokenHashOf(settings, revoke)) {
    hash->clear();
    context.server.SaveSettings();
    page.NewBlock("revoked");
  }
  FillStates(context, settings);
  return PageResult::Filled();
}

}  // namespace portico
