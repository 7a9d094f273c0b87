/*
 * Answers a request for the noservice page later, without blocking the loop, while the viewer
 * comes up. The installed handler starts the viewer program if needed, renders the page and passes
 * text and connection to a wait object. That object looks at the viewer on a timer, then redirects
 * to index.html or sends the rendered page.
 */
#include "portico/http/noservice.h"

#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>

#include "portico/http/webserver.h"
#include "portico/template/template_power.h"

namespace portico {
namespace {

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// One start request waiting for the viewer: it owns its timer and keeps the connection.
struct NoserviceWait : std::enable_shared_from_this<NoserviceWait> {
  NoserviceWait(boost::asio::io_context& io, TRIVAzezedede& server,
                std::shared_ptr<const TNoserviceActions> actionsHeld, std::shared_ptr<TDVBHTTPClient> client,
                std::string page)
      : timer(io), server(server), held(std::move(actionsHeld)), actions(*held), client(std::move(client)),
        page(std::move(page)) {}

  void Look() {
    ++looks;
    // The first look runs at once, so with tests = 3 and a viewer that stays away the looks fall
    // after 0, 1 and 2 intervals, and the settle time follows.
    if (actions.ViewerIsRunning() || looks >= actions.tests) {
      After(actions.settleTime, [](NoserviceWait& w) { w.Finish(); });
    } else {
      After(actions.testInterval, [](NoserviceWait& w) { w.Look(); });
    }
  }

  void After(std::chrono::milliseconds delay, void (*next)(NoserviceWait&)) {
    timer.expires_after(delay);
    // The pending timer handler holds the only lasting reference to this wait; a timer error ends
    // the chain and releases it.
    timer.async_wait([self = shared_from_this(), next](const boost::system::error_code& ec) {
      if (!ec) next(*self);
    });
  }

  void Finish() {
    actions.EnableTimer1();
    THttpGetFlag flags = hgWillSendMySelf;
    // Asked again after the settle time, because the last look may no longer hold or may have been
    // the one that gave up.
    const bool running = actions.ViewerIsRunning();
    if (running) actions.RunTimer1Timer();
    if (!client->Connected()) return;
    if (running)
      server.SendRedirect(*client, flags, "index.html");
    else
      client->AnswerString(flags, "", "", "", page);
  }

  boost::asio::steady_timer timer;
  TRIVAzezedede& server;
  // Must stay declared before actions, which is bound to the object held here.
  std::shared_ptr<const TNoserviceActions> held;
  const TNoserviceActions& actions;
  std::shared_ptr<TDVBHTTPClient> client;
  std::string page;  // the noservice page, sent again when the viewer does not come up
  int looks = 0;
};

}  // namespace

void InstallNoservice(TRIVAzezedede& server, boost::asio::io_context& io, TNoserviceActions actions) {
  auto shared = std::make_shared<const TNoserviceActions>(std::move(actions));
  // The server and io_context are captured by reference and must outlive this handler.
  server.NoserviceHandler = [&server, &io, shared](TTemplatePower& page, TDVBHTTPClient& client,
                                                   THttpGetFlag& flags) {
    const TNoserviceActions& a = *shared;
    if (!a.ViewerIsRunning()) {
      std::string program = a.ViewerProgramFile();
      if (IsRegularFile(program)) a.StartProgram(program, kViewerStartArguments);
    }
    std::string rendered = page.RenderToStream();
    page.ClearTemplate();
    flags = hgWillSendMySelf;  // answered when the wait is over
    std::make_shared<NoserviceWait>(io, server, shared, client.Keep(), std::move(rendered))->Look();
  };
}

}  // namespace portico
