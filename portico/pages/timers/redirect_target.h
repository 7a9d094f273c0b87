#pragma once
// Where the timer saver may send the browser back to. A link that names any other site would
// let one crafted URL, opened by the administrator, both save a timer and land them anywhere.

#include <string>
#include <string_view>

#include "portico/pages/page_context.h"

namespace pages {

// True for a relative URL (no scheme, no "//" authority), or an http/https URL whose host
// and port are this server's own: the host of the request's Host header, and its port (or
// the scheme's default) or the port the request came in on. Control characters, blanks and backslashes make a target untrusted: browsers read
// them in ways a plain parser does not. An empty target is refused too: it would repeat the
// request that saved the timer.
bool IsOwnRedirectTarget(std::string_view target, const portico::RequestInfo& request);

}  // namespace pages
