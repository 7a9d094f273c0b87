#pragma once
// The programme details page ("epg_details"): one guide entry in full, given a channel
// position and a moment, or one recording, given its identifier.

#include "portico/pages/page_context.h"

namespace pages {

portico::PageResult ProgrammeDetailsPage(portico::PageContext& context);

}  // namespace pages
