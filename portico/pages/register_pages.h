#pragma once
// Puts every page handler into the web server object's page table, and the language texts
// into the routing. Called once by the program after the server object exists.

namespace portico {
class TRIVAzezedede;
}

namespace pages {

void RegisterAllPages(portico::TRIVAzezedede& server);

}  // namespace pages
