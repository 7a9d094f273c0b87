#pragma once
// "/guide.xml": the guide of the players' channels in XMLTV, for every day the viewer holds.
// The export is written one channel at a time while it is sent, so the whole guide never sits
// in memory; channel ids are the playlist's tvg-id (the guide key).

#include <functional>
#include <memory>

#include "portico/pages/page_context.h"

namespace portico {

PageResult GuideExport(PageContext& context);

}  // namespace portico
