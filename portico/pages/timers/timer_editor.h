#pragma once
// The timer editor ("timer_new"): the form for a timer taken from a guide programme
// (`channel`, `time`), for an existing timer (`id`) or blank (`do`). Administrator only.

#include "portico/pages/page_context.h"

namespace pages {

portico::PageResult TimerEditorPage(portico::PageContext& context);

}  // namespace pages
