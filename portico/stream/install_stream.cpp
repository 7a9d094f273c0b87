/*
 * Creates the stream service and ties it to the web server: two named pages and the stream request
 * slot all reach it through the same weak pointer. A handler locks that pointer for the length of
 * its call, so the service cannot vanish while a page is being built, and answers not found once
 * the service has gone.
 */
#include "portico/stream/install_stream.h"

#include "portico/shell/config_dir.h"
#include "portico/stream/stream_pages.h"

namespace portico::stream {

std::string StreamSettingsFile(bool copy) { return ConfigFilePath("webstreaming.ini", copy); }

std::shared_ptr<StreamService> InstallStreamControl(boost::asio::io_context& io, PageTable& pages,
                                                    std::function<PageResult(PageContext&)>& streamRequest,
                                                    StreamService::Options options) {
  // Has to come before Create, which takes the options by move. A settingsFile the caller brought
  // along is kept.
  if (!options.settingsFile) options.settingsFile = [] { return StreamSettingsFile(false); };
  std::shared_ptr<StreamService> service = StreamService::Create(io, std::move(options));
  // The handlers hold the service weakly: the server owns it, and pages outliving it find none.
  std::weak_ptr<StreamService> weak = service;
  pages.Add(
      "streamconfig2",
      [weak](PageContext& context) {
        auto s = weak.lock();
        return s ? StreamConfigPage(context, *s) : PageResult::NotFound();
      },
      PageEffect::ChangesState);
  pages.Add("live", [weak](PageContext& context) {
    auto s = weak.lock();
    return s ? LiveRelayPage(context, *s) : PageResult::NotFound();
  });
  streamRequest = [weak](PageContext& context) {
    auto s = weak.lock();
    return s ? StreamRequest(context, *s) : PageResult::NotFound();
  };
  return service;
}

}  // namespace portico::stream
