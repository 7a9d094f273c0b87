#pragma once
// The timer saver ("timer_add"): a guide programme recorded in one step (`silent`), a new
// timer from the editor's form, or a changed existing one. Administrator only.

#include "portico/pages/page_context.h"

namespace pages {

portico::PageResult TimerSavePage(portico::PageContext& context);

// The page that closes the browser window it is shown in.
inline constexpr const char* kWindowClosingPage =
    "<html><head><title></title></head><body onload=\"javascript:window.close()\"></body></html>";

}  // namespace pages
