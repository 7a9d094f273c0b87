#pragma once
// The programme overview ("epg_list"): a selector of every channel with guide data, and the
// entries of the chosen channel from now on, grouped by day.

#include "portico/pages/page_context.h"

namespace pages {

portico::PageResult ProgrammeOverviewPage(portico::PageContext& context);

}  // namespace pages
