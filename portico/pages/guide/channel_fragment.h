#pragma once
// The channel fragment ("/fb.html"): every channel of the viewer's list, the one it plays
// marked, with positions as the `switch` key takes them when favourites are off.

#include "portico/pages/page_context.h"

namespace pages {

portico::PageResult ChannelFragmentPage(portico::PageContext& context);

}  // namespace pages
