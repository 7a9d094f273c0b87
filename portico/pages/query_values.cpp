/*
 * Holds the text helpers below the query reader: case folding, percent decoding, integer parsing
 * and masking for debug output. They keep no state, and bad input is never an error: it stays as
 * written or gives the caller's fallback. Case folding covers ASCII letters alone and doesn't
 * depend on the locale.
 */
#include "portico/pages/query_values.h"

#include <charconv>

namespace portico {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char LowerChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerChar(a[i]) != LowerChar(b[i])) return false;
  return true;
}

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerChar(c);
  return out;
}

std::string PercentDecode(std::string_view text, bool plusAsSpace) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Both digits must lie inside the text, so a "%4" at the end is copied as it stands.
    if (c == '%' && i + 2 < text.size()) {
      int hi = HexDigit(text[i + 1]), lo = HexDigit(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        // The loop's own step skips the third character. Decoded output is not scanned again:
        // "%2541" becomes "%41", not "A".
        i += 2;
        continue;
      }
    }
    out.push_back(plusAsSpace && c == '+' ? ' ' : c);
  }
  return out;
}

int32_t TextToIntDef(std::string_view text, int32_t fallback) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return fallback;
  int32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  // Trailing characters and numbers outside 32 bits give the fallback too, so "12x" is not read as
  // 12.
  if (ec != std::errc() || end != text.data() + text.size()) return fallback;
  return value;
}

std::string MaskQuerySecrets(std::string_view params) {
  std::string out;
  size_t start = 0;
  while (true) {
    size_t amp = params.find('&', start);
    std::string_view pair = params.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    size_t eq = pair.find('=');
    // The decoded, lower-case name serves the comparison only; the output keeps the name as it was
    // sent. Without the decoding, "%74oken=abc" would show its value.
    std::string lowerName = LowerAscii(PercentDecode(pair.substr(0, eq), true));
    bool secret = false;
    // Words match anywhere in the name, so "monkey=1" is masked as well: too much is hidden rather
    // than too little.
    for (std::string_view word : {"pass", "pw", "token", "secret", "key", "auth"})
      secret = secret || lowerName.find(word) != std::string::npos;
    // A pair without "=" has no value to hide and is copied whole; "x=1&Token=abc" becomes
    // "x=1&Token=***".
    if (secret && eq != std::string_view::npos)
      out.append(pair.substr(0, eq + 1)).append("***");
    else
      out.append(pair);
    if (amp == std::string_view::npos) break;
    out.push_back('&');
    start = amp + 1;
  }
  return out;
}

}  // namespace portico
