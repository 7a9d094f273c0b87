/*
 * Binds page names to the handlers that fill or act on them. The names are the ones that links in
 * the pages carry as "aktion", so renaming one here means changing those links too. Handlers that
 * save, delete or run a command are entered with PageEffect::ChangesState.
 */
#include "portico/pages/register_pages.h"

#include "portico/pages/config/configuration_page.h"
#include "portico/pages/guide/channel_fragment.h"
#include "portico/pages/guide/now_page.h"
#include "portico/pages/guide/programme_details.h"
#include "portico/pages/guide/programme_overview.h"
#include "portico/pages/guide/programme_search.h"
#include "portico/pages/guide/time_window_page.h"
#include "portico/pages/page_table.h"
#include "portico/pages/players/stream_token_page.h"
#include "portico/pages/properties_page.h"
#include "portico/pages/recordings/recording_pages.h"
#include "portico/pages/teletext/teletext_page.h"
#include "portico/pages/timers/timer_editor.h"
#include "portico/pages/timers/timer_list.h"
#include "portico/pages/timers/timer_save.h"

namespace pages {

using portico::PageEffect;

void RegisterAllPages(portico::PageTable& table) {
  table.Add("epg_list", ProgrammeOverviewPage);
  table.Add("epg_details", ProgrammeDetailsPage);
  table.Add("teletext", TeletextPage);
  table.Add("config", ConfigurationPage, PageEffect::ChangesState);
  table.Add("timer_list", TimerListPage);
  table.Add("timer_delete", TimerDeletePage, PageEffect::ChangesState);
  // Only fills the form; the saving is done by "timer_add", which is why that one carries the mark
  // and this one does not.
  table.Add("timer_new", TimerEditorPage);
  table.Add("timer_add", TimerSavePage, PageEffect::ChangesState);
  table.Add("rec_list", RecordingListPage);
  table.Add("rec_delete", RecordingDeletePage, PageEffect::ChangesState);
  table.Add("rec_refresh", RecordingRefreshPage, PageEffect::ChangesState);
  table.Add("rec_cleanup", RecordingCleanupPage, PageEffect::ChangesState);
  // The two fragments are set as fields of the table and so have no page name.
  table.propertiesFragment = PropertiesPage;
  // Two names share this handler.
  table.Add("epg_daylist", TimeWindowPage);
  table.Add("searchbytime", TimeWindowPage);
  table.Add("prog_summary", NowPage);
  table.Add("epg_search", ProgrammeSearchPage);
  table.channelFragment = ChannelFragmentPage;
  table.Add("streamtoken", portico::StreamTokenPage, PageEffect::ChangesState);
}

}  // namespace pages
