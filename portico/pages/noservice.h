#pragma once
// The noservice page's start request ("/noservice.html?aktion=noservice"): starts the viewer on
// behalf of a browser and waits for it with timers, so that every other connection is served
// meanwhile; then redirects to the start page, or sends the noservice page again when the
// viewer did not come up.

#include <chrono>
#include <functional>
#include <string>

#include "portico/pages/page_table.h"

namespace boost::asio {
class io_context;
}

namespace portico {


struct NoserviceActions {
  std::function<bool()> ViewerIsRunning;
  std::function<std::string()> ViewerProgramFile;  // empty when none is registered
  std::function<void(const std::string& file, const std::string& arguments)> StartProgram;
  std::function<void()> EnableConnectionTimer;    // the main window's connection timer
  std::function<void()> RunConnectionTick;  // one connection attempt now

  int tests = 11;                                  // looks for the started viewer
  std::chrono::milliseconds testInterval{2000};    // between two looks
  std::chrono::milliseconds settleTime{4000};      // after the last look
};

inline constexpr char kViewerStartArguments[] = "-c -killstartupscreen -m";

// Installs the start request as the table's noservice page.
void InstallNoservice(PageTable& pages, boost::asio::io_context& io, NoserviceActions actions);

}  // namespace portico
