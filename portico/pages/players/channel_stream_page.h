#pragma once
// "/live/channel/<position>.ts": tunes the viewer to the playlist's channel at that position
// (as a channel start of the stream page does, for every player at once: there is one tuner)
// and answers with the transport stream as the plug-in sends it.

#include <memory>

#include "portico/pages/page_context.h"

namespace portico {

class ChannelStreamHub;

// The hub belongs to the web server; once it has gone the streams answer 503.
PageHandler ChannelStreamPage(std::weak_ptr<ChannelStreamHub> hub);

}  // namespace portico
