#pragma once
// The absolute URLs the players' documents write: this server as the request reached it (its
// scheme and Host), and the request's own token carried on.

#include <string>
#include <string_view>

#include "portico/pages/page_context.h"

namespace portico {

// "<scheme>://<host>" of the request. A Host header with anything but the characters of a
// host name, an address or a port is not trusted: the configured IP and the local port then.
std::string ServerBaseUrl(const PageContext& context);

// "?token=<token>" when the request carried a token made only of the characters a token has
// (so nothing of it can break the playlist's lines), else "".
std::string TokenQuery(const PageContext& context);

}  // namespace portico
