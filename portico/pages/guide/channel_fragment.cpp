/*
 * Fills one `chanloop` block for each channel of the viewer's full list, with its index as the id.
 */
#include "portico/pages/guide/channel_fragment.h"

#include <string>

#include "platform/own_addresses.h"
#include "portico/pages/html_escape.h"
#include "portico/template/page_template.h"
#include "portico/viewer/channel_list.h"

namespace pages {

portico::PageResult ChannelFragmentPage(portico::PageContext& context) {
  viewer::ChannelList& all = viewer::AllChannels();
  // Without a viewer or channels the template goes out with nothing assigned.
  if (!context.ViewerConnected() || all.empty()) return portico::PageResult::Filled();
  portico::PageTemplate& page = context.page;
  page.Assign("host", portico::EscapeHtml(0, platform::OwnHostName()));
  // Always the full list, whatever UseFav says: positions here are the viewer's own.
  const int32_t playing = context.viewer->GetCurrentChannel();
  for (size_t i = 0; i < all.size(); ++i) {
    page.NewBlock("chanloop");
    // Compared as signed numbers, so a negative current channel matches no index and nothing is
    // marked.
    if (static_cast<int32_t>(i) == playing) page.Assign("selected", "selected");
    page.Assign("id", std::to_string(i));
    page.Assign("name", portico::EscapeHtml(0, all[i]->Name));
  }
  return portico::PageResult::Filled();
}

}  // namespace pages
