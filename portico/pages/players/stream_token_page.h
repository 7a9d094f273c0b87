#pragma once
// "streamtoken": the configuration's section for the media players' stream tokens. The
// administrator makes a new token for an account (the old one stops working), sees it once
// with the playlist and guide URLs that carry it, or revokes it.

#include "portico/pages/page_context.h"

namespace portico {

PageResult StreamTokenPage(PageContext& context);

}  // namespace portico
