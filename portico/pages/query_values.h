#pragma once
// The decodings the routing and the query reader use (portico/pages/query.h reads the query).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace portico {

// A decimal 32-bit integer (optional sign), or `fallback`.
int32_t TextToIntDef(std::string_view text, int32_t fallback);

// "%XX" decoded to the byte; a "%" not followed by two hex digits stays. With plusAsSpace,
// "+" becomes a blank.
std::string PercentDecode(std::string_view text, bool plusAsSpace);

// The query for the debug output: the value of every pair whose name contains "pass", "pw",
// "token", "secret", "key" or "auth" (any case, percent escapes decoded) replaced by "***".
std::string MaskQuerySecrets(std::string_view params);

bool EqualsNoCase(std::string_view a, std::string_view b);
std::string LowerAscii(std::string_view text);

}  // namespace portico
