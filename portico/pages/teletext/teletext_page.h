#pragma once
// The teletext page ("teletext"): the page and sub-page numbers for any template page, after
// an optional step to the next or previous page, and for the path "/teletextbody" the page
// itself as the whole answer, rendered as HTML.

#include "portico/pages/page_context.h"

namespace pages {

portico::PageResult TeletextPage(portico::PageContext& context);

}  // namespace pages
