#include "portico/pages/register_pages.h"

#include "portico/pages/config/configuration_page.h"
#include "portico/pages/guide/programme_details.h"
#include "portico/pages/guide/programme_overview.h"
#include "portico/pages/page_table.h"
#include "portico/pages/teletext/teletext_page.h"

namespace pages {

using portico::PageEffect;

void RegisterAllPages(portico::PageTable& table) {
  table.Add("epg_list", ProgrammeOverviewPage);
  table.Add("epg_details", ProgrammeDetailsPage);
  table.Add("teletext", TeletextPage);
  table.Add("config", ConfigurationPage, PageEffect::ChangesState);
}

}  // namespace pages
