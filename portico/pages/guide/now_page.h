#pragma once
// The now page ("prog_summary"): a grid of channels, three to a row, each with the entry that
// runs at a moment of today (by default now). A failure while filling ends this request only.

#include "portico/pages/page_context.h"

namespace pages {

portico::PageResult NowPage(portico::PageContext& context);

}  // namespace pages
