#include "portico/pages/register_pages.h"

#include "portico/pages/guide/programme_details.h"
#include "portico/pages/guide/programme_overview.h"
#include "portico/pages/page_table.h"

namespace pages {

using portico::PageEffect;

void RegisterAllPages(portico::PageTable& table) {
  table.Add("epg_list", ProgrammeOverviewPage);
  table.Add("epg_details", ProgrammeDetailsPage);
}

}  // namespace pages
