#pragma once
// Puts stream control into a web server: the stream configuration page, the in-page player's
// relay and the stream request. The service returned is the server's to keep: its end stops
// every broadcast.

#include <functional>
#include <memory>

#include "portico/pages/page_context.h"
#include "portico/pages/page_table.h"
#include "portico/stream/stream_service.h"

namespace portico::stream {

std::shared_ptr<StreamService> InstallStreamControl(boost::asio::io_context& io, PageTable& pages,
                                                    std::function<PageResult(PageContext&)>& streamRequest,
                                                    StreamService::Options options = {});

// The stream settings file of this installation (see ConfigFilePath); `copy` seeds a
// configuration folder with the program's own copy.
std::string StreamSettingsFile(bool copy);

}  // namespace portico::stream
