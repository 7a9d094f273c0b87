/*
 * Takes over the web server's settings from a submitted form and fills the same form with the
 * values in force. ConfigurationPage first settles rights and viewer, then lets Save work on a
 * request with a non-empty `save` or `apply`, and only afterwards runs ShowValues and ShowLists.
 * Save changes the settings in place, keeping a copy to fall back on and to compare with. A
 * refused port does not end the request: the form is shown again with the refusal in it.
 */
#include "portico/pages/config/configuration_page.h"

#include <charconv>
#include <string>
#include <vector>

#include "platform/own_addresses.h"
#include "portico/pages/html_escape.h"
#include "portico/pages/language.h"
#include "portico/template/page_template.h"
#include "viewer-contract/viewer_interfaces.h"

namespace pages {
namespace {

using portico::EscapeHtml;

// A TCP port to listen on: 1 to 65535, decimal digits only.
bool IsPort(const std::string& text) {
  // Five characters are enough for 65535. Leading zeros count too, so "00080" passes and "000080"
  // does not.
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is no digit, so the whole text must have been
  // used: "80a" reads as 80 but stops at the "a". "0" reads well and fails on the range.
  return ec == std::errc() && end == text.data() + text.size() && value >= 1 && value <= 65535;
}

// The form's values into the settings, in the order of the form's table.
void TakeOver(const portico::Query& q, portico::WebSettings& s) {
  s.Port = q.Text("PORT");
  s.User = q.Text("USERNAME");
  // ShowValues sends both password fields out empty, so an empty one coming back means unchanged.
  // Without this test every save would wipe the stored password.
  if (!q.Text("PASSWORD").empty()) s.Password = q.Text("PASSWORD");  // hashed by the save
  s.IP = q.Text("IP");
  s.Startpage = q.Text("LOGINPAGE");
  // A browser sends a checkbox only when it is ticked, so a missing field means off here. A
  // request that carries just part of the form therefore switches these options off.
  s.AllowGuest = !q.Text("cbGuest").empty();
  s.Guest = q.Text("USERNAMEGUEST");
  if (!q.Text("PWGUEST").empty()) s.GuestPassword = q.Text("PWGUEST");
  s.ShowTV = !q.Text("cbTV").empty();
  s.ShowRadio = !q.Text("cbRadio").empty();
  s.ShowRecWin = !q.Text("cbRecWin").empty();
  // From here on a missing field leaves its setting alone, unlike the checkboxes above. For the
  // favourites 1 means on and any other number off.
  if (q.Has("FAV_SELECT")) s.UseFav = q.IntOr("FAV_SELECT", 0) == 1;
  if (q.Has("TM_MARGIN_BEGIN")) s.EPGBefore = q.IntOr("TM_MARGIN_BEGIN", s.EPGBefore);
  if (q.Has("TM_HOURSTOSHOW")) s.Showhours = q.IntOr("TM_HOURSTOSHOW", s.Showhours);
  if (q.Has("TM_MARGIN_END")) s.EPGAfter = q.IntOr("TM_MARGIN_END", s.EPGAfter);
}

// Takes the form over and saves it. False, with nothing changed, when the port is no port.
bool Save(portico::PageContext& context) {
  portico::WebSettings& settings = context.server.MutableSettings();
  const std::string port = context.query.Text("PORT");
  // Tested before anything is written, so a refusal has nothing to undo.
  if (!IsPort(port)) {
    context.page.NewBlock("refused");
    context.page.Assign("badport", EscapeHtml(0, port));
    return false;
  }
  // Needed twice: to undo the takeover when the language fails to load, and to see below whether
  // the address or port has changed.
  const portico::WebSettings before = settings;
  TakeOver(context.query, settings);
  const std::string& language = context.query.Text("LANGUAGE");
  // TakeOver leaves Language alone, so this still compares with the language in use before the
  // form came in.
  if (language != settings.Language) {
    try {
      context.server.LoadLanguage(language);
    } catch (...) {
      // No language file at all: the request fails, and with it the whole save.
      settings = before;
      // Passing the error on also skips SaveSettings, so the undone values never reach the
      // settings file.
      throw;
    }
    portico::ApplyLanguage(context.language, context.viewer, context.page);
  }
  context.server.SaveSettings();
  context.page.NewBlock("saved");
  // The listening socket keeps its address and port until the server starts again.
  if (settings.Port != before.Port || settings.IP != before.IP) context.page.NewBlock("restart");
  return true;
}

void ShowValues(portico::PageContext& context) {
  const portico::WebSettings& s = context.settings;
  portico::PageTemplate& page = context.page;
  page.AssignGlobal("PORT", EscapeHtml(0, s.Port));
  page.AssignGlobal("USERNAME", EscapeHtml(0, s.User));
  // Passwords never go to the browser, not even as their hashes.
  page.AssignGlobal("PASSWORD", "");
  page.AssignGlobal("PWGUEST", "");
  page.AssignGlobal("USERNAMEGUEST", EscapeHtml(0, s.Guest));
  page.AssignGlobal("TM_HOURSSHOW", std::to_string(s.Showhours));
  // The flags are assigned only when they are on; otherwise the variable stays unassigned and the
  // box unticked.
  if (s.AllowGuest) page.AssignGlobal("GUEST_ACCOUNT", "checked");
  page.AssignGlobal("TM_MARGIN_BEGIN", std::to_string(s.EPGBefore));
  page.AssignGlobal("TM_MARGIN_END", std::to_string(s.EPGAfter));
  page.AssignGlobal(s.UseFav ? "favyes" : "favno", "checked");
  if (s.ShowTV) page.AssignGlobal("SHOWTV", "checked");
  if (s.ShowRadio) page.AssignGlobal("SHOWRADIO", "checked");
  if (s.ShowRecWin) page.AssignGlobal("RECWIN", "checked");
}

// Adds one entry to a selection list. `id` is escaped here but `name` goes in as it is, so a
// caller must escape a name that is plain text rather than mark-up.
void Choice(portico::PageTemplate& page, const char* block, const std::string& id, const std::string& name,
            bool selected) {
  page.NewBlock(block);
  page.Assign("id", EscapeHtml(0, id));
  page.Assign("name", name);
  if (selected) page.Assign("selected", "selected");
}

void ShowLists(portico::PageContext& context) {
  const portico::WebSettings& s = context.settings;
  portico::PageTemplate& page = context.page;

  // These two are offered even when no address of the machine is found: all interfaces, and this
  // machine alone. If the stored IP is in neither this list nor the machine's own, no entry is
  // marked.
  std::vector<std::string> addresses{"0.0.0.0", "127.0.0.1"};
  for (std::string& a : platform::OwnIPv4Addresses()) addresses.push_back(std::move(a));
  for (const std::string& a : addresses) Choice(page, "iploop", a, EscapeHtml(0, a), a == s.IP);

  std::vector<std::string> languages;
  portico::ListLanguages(context.server.ProgramDir(), languages);
  for (const std::string& l : languages) Choice(page, "languageloop", l, EscapeHtml(0, l), l == s.Language);

  // Each pair is the value kept in Startpage and the key of the language text that names it.
  static const char* const kStartPages[][2] = {{"prog_summary", "lngWhatsnow"},
                                               {"epg_daylist", "lngWhatstoday"},
                                               {"epg_list", "lngprgOverview"},
                                               {"timer_list", "lngTimer"},
                                               {"rec_list", "lngRecordings"}};
  // The names are the language's own texts, mark-up of the templates like every other one.
  for (const auto& [id, text] : kStartPages)
    Choice(page, "loginloop", id, context.language.Text(text), s.Startpage == id);
}

}  // namespace

portico::PageResult ConfigurationPage(portico::PageContext& context) {
  if (!context.IsAdministrator()) return portico::PageResult::RedirectTo("epg_list.html?aktion=epg_list");
  // Without a viewer nothing is saved either, even when the form was submitted.
  if (!context.ViewerConnected()) return portico::PageResult::Filled();

  context.viewer->TimerStore().UseDirectory("c:\\temp\\");
  if (!context.query.Text("save").empty() || !context.query.Text("apply").empty()) Save(context);
  ShowValues(context);
  ShowLists(context);
  return portico::PageResult::Filled();
}

}  // namespace pages
