#pragma once
// The programme details page ("epg_details"): one guide entry in full, given a channel
// position and a moment, or one recording, given its identifier.

namespace portico {
class TRIVAzezedede;
class TTemplatePower;
class TDVBHTTPClient;
}  // namespace portico

namespace pages {

void ProgrammeDetailsPage(portico::TRIVAzezedede& server, portico::TTemplatePower& page,
                          portico::TDVBHTTPClient& client);

}  // namespace pages
