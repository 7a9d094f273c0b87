#pragma once
// The properties page ("/properties.html"): one entry per property the viewer reports about
// itself. Needs no rights.

#include "portico/pages/page_context.h"

namespace pages {

portico::PageResult PropertiesPage(portico::PageContext& context);

}  // namespace pages
