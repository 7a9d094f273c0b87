#pragma once
// The time-window page ("epg_daylist", "searchbytime"): every channel's entries of a window
// of today, channel by channel, grouped by channel category.

#include "portico/pages/page_context.h"

namespace pages {

portico::PageResult TimeWindowPage(portico::PageContext& context);

}  // namespace pages
