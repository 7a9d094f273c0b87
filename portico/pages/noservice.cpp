#include "portico/pages/noservice.h"

#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>

#include "portico/template/page_template.h"

namespace portico {
namespace {

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// One start request waiting for the viewer: it owns its timer and keeps the connection.
struct NoserviceWait : std::enable_shared_from_this<NoserviceWait> {
  NoserviceWait(boost::asio::io_context& io, std::shared_ptr<const NoserviceActions> actionsHeld,
                std::shared_ptr<DeferredAnswer> answer, std::string page)
      : timer(io), held(std::move(actionsHeld)), actions(*held), answer(std::move(answer)), page(std::move(page)) {}

  void Look() {
    ++looks;
    if (actions.ViewerIsRunning() || looks >= actions.tests) {
      After(actions.settleTime, [](NoserviceWait& w) { w.Finish(); });
    } else {
      After(actions.testInterval, [](NoserviceWait& w) { w.Look(); });
    }
  }

  void After(std::chrono::milliseconds delay, void (*next)(NoserviceWait&)) {
    timer.expires_after(delay);
    timer.async_wait([self = shared_from_this(), next](const boost::system::error_code& ec) {
      if (!ec) next(*self);
    });
  }

  void Finish() {
    actions.EnableConnectionTimer();
    const bool running = actions.ViewerIsRunning();
    if (running) actions.RunConnectionTick();
    if (!answer->ClientConnected()) return;
    answer->Send(running ? PageResult::RedirectTo("index.html") : PageResult::TextAnswer(page));
  }

  boost::asio::steady_timer timer;
  std::shared_ptr<const NoserviceActions> held;
  const NoserviceActions& actions;
  std::shared_ptr<DeferredAnswer> answer;
  std::string page;  // the noservice page, sent again when the viewer does not come up
  int looks = 0;
};

}  // namespace

void InstallNoservice(PageTable& pages, boost::asio::io_context& io, NoserviceActions actions) {
  auto shared = std::make_shared<const NoserviceActions>(std::move(actions));
  pages.noservice = [&io, shared](PageContext& context) {
    const NoserviceActions& a = *shared;
    if (!a.ViewerIsRunning()) {
      std::string program = a.ViewerProgramFile();
      if (IsRegularFile(program)) a.StartProgram(program, kViewerStartArguments);
    }
    // The page as it is now is what a browser gets again when the viewer does not come up.
    std::string rendered = context.page.RenderToStream();
    std::make_shared<NoserviceWait>(io, shared, context.defer(), std::move(rendered))->Look();
    return PageResult::Later();
  };
}

}  // namespace portico
