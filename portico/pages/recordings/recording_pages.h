#pragma once
// The recordings pages: the list ("rec_list") in a sort order kept by the viewer, the
// deletion ("rec_delete"), and the viewer's refresh ("rec_refresh") and clean-up
// ("rec_cleanup") of its recordings database. Administrator only.

#include <string>
#include <string_view>

#include "portico/pages/page_context.h"

namespace pages {

portico::PageResult RecordingListPage(portico::PageContext& context);
portico::PageResult RecordingDeletePage(portico::PageContext& context);
portico::PageResult RecordingRefreshPage(portico::PageContext& context);
portico::PageResult RecordingCleanupPage(portico::PageContext& context);

// The links that sort by date, channel and title for the list sorted by `order`: the column
// sorted now reverses its direction, the others keep their default.
struct SortLinks {
  std::string dsort, csort, tsort;
};
SortLinks SortLinksFor(std::string_view order);

}  // namespace pages
