#pragma once
// The programme overview ("epg_list"): a selector of every channel with guide data, and the
// entries of the chosen channel from now on, grouped by day.

namespace portico {
class TRIVAzezedede;
class TTemplatePower;
class TDVBHTTPClient;
}  // namespace portico

namespace pages {

void ProgrammeOverviewPage(portico::TRIVAzezedede& server, portico::TTemplatePower& page,
                           portico::TDVBHTTPClient& client);

}  // namespace pages
