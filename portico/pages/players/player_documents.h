#pragma once
// Registers the media players' documents: the channel playlist, the guide export and the
// channel streams, which share one connection to the streaming plug-in.

#include <cstdint>
#include <functional>
#include <memory>

#include "portico/pages/page_table.h"

namespace boost::asio {
class io_context;
}

namespace portico {

class ChannelStreamHub;

// `pluginPort` is the plug-in's stream port on this machine; `startPlugin` tells it that port,
// no conversion, and start. Returns the channel streams' hub: the caller keeps it, and ends it
// before the io_context (the table holds it only weakly).
std::shared_ptr<ChannelStreamHub> RegisterPlayerDocuments(PageTable& table, boost::asio::io_context& io,
                                                          uint16_t pluginPort, std::function<void()> startPlugin);

}  // namespace portico
