#include "portico/pages/register_pages.h"

#include "portico/http/language.h"
#include "portico/http/webserver.h"
#include "portico/pages/guide/programme_details.h"
#include "portico/pages/guide/programme_overview.h"

namespace pages {

void RegisterAllPages(portico::TRIVAzezedede& server) {
  portico::InstallLanguageHook(server);
  server.RegisterPage("epg_list", [&server](portico::TTemplatePower& page, portico::TDVBHTTPClient& client,
                                            portico::THttpGetFlag&) { ProgrammeOverviewPage(server, page, client); });
  server.RegisterPage("epg_details", [&server](portico::TTemplatePower& page, portico::TDVBHTTPClient& client,
                                               portico::THttpGetFlag&) { ProgrammeDetailsPage(server, page, client); });
}

}  // namespace pages
