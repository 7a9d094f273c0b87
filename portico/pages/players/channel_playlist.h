#pragma once
// "/channels.m3u": the extended M3U playlist of the players' channels, each with its guide key,
// name, logo, category and a stream URL on this server.

#include "portico/pages/page_context.h"

namespace portico {

PageResult ChannelPlaylist(PageContext& context);

}  // namespace portico
