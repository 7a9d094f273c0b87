#pragma once
// The stream pages: the stream configuration page (`aktion` "streamconfig2") with its player
// pages, the stream request (query key `stream`) that answers with a playlist or stops the
// client's broadcast, and the relay of the client's broadcast to the in-page player
// (`aktion` "live").

#include "portico/pages/page_context.h"
#include "portico/stream/stream_service.h"

namespace portico::stream {

PageResult StreamConfigPage(PageContext& context, StreamService& service);
PageResult StreamRequest(PageContext& context, StreamService& service);
PageResult LiveRelayPage(PageContext& context, StreamService& service);

// The host name of a Host header: the text before the port, an IPv6 address with its brackets.
std::string HostWithoutPort(std::string_view host);

}  // namespace portico::stream
