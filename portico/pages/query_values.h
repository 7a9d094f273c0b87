#pragma once
// Reading values from a request's query string, and the decodings the routing uses.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace portico {

// The first pair whose name equals `name` without regard to ASCII case. A pair's name runs to
// the next "=" (even past an "&"), so a key without "=" is found only as the last pair, with
// an empty value. The value has "%XX" and "+" decoded.
std::optional<std::string> QueryValue(std::string_view params, std::string_view name);
// The value, or empty when absent.
std::string QueryText(std::string_view params, std::string_view name);
// The value as a decimal 32-bit integer; -1 when absent or not an integer.
int32_t QueryInt(std::string_view params, std::string_view name);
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
