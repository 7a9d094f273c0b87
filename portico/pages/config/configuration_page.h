#pragma once
// The configuration page ("config"): the web server's settings in a form, taken over and saved
// when the form comes back with `save` or `apply`.

#include "portico/pages/page_context.h"

namespace pages {

portico::PageResult ConfigurationPage(portico::PageContext& context);

}  // namespace pages
