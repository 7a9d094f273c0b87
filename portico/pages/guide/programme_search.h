#pragma once
// The programme search ("epg_search"): the search form, filled with the request's values, and
// the entries from now on that match, grouped by channel.

#include "portico/pages/page_context.h"

namespace pages {

portico::PageResult ProgrammeSearchPage(portico::PageContext& context);

}  // namespace pages
