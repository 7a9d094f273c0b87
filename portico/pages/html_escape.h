#pragma once
// Escaping of texts for HTML pages and the redirect answer's body.

#include <cstdint>
#include <string>
#include <string_view>

namespace portico {

// charset >= 2 (multi-byte texts): only & < > and " are replaced. Otherwise tab becomes
// "&nbsp;", line feed "\n<BR>", & < > their entities, " and ' a numeric reference, every
// non-ASCII UTF-8 character one numeric reference of its code point, and a byte that is not
// part of valid UTF-8 "&#xNN;".
std::string EscapeHtml(int32_t charset, std::string_view text);
// The same, appended to `out`.
void AppendEscapedHtml(std::string& out, int32_t charset, std::string_view text);

}  // namespace portico
