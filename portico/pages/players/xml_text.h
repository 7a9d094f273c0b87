#pragma once
// Text for the guide export's XML: escaped, and always well-formed UTF-8 without the control
// characters XML 1.0 forbids, whatever the broadcaster sent.

#include <string>
#include <string_view>

namespace portico {

// Appends `text` to `out` with & < > " ' as entities; a byte that is not part of valid UTF-8
// becomes U+FFFD, a forbidden control character is left out, tab and line breaks stay.
void AppendXmlText(std::string& out, std::string_view text);

}  // namespace portico
