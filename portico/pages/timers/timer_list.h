#pragma once
// The timer list ("timer_list"): the viewer's recording timers in the order of their start,
// with edit and delete links for the administrator; and the deletion ("timer_delete").

#include "portico/pages/page_context.h"

namespace pages {

portico::PageResult TimerListPage(portico::PageContext& context);
portico::PageResult TimerDeletePage(portico::PageContext& context);

}  // namespace pages
