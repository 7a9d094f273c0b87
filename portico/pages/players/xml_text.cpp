/*
 * Copies broadcast text into XML one character at a time. Each step either writes an entity, drops
 * a control character, or asks Utf8SequenceLength how many bytes form the next character.
 */
#include "portico/pages/players/xml_text.h"

#include <cstdint>

namespace portico {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the valid UTF-8 sequence at the start of `text`, 0 when it is not one
// (overlong forms, surrogates and values past U+10FFFF included).
size_t Utf8SequenceLength(std::string_view text) {
  // Reads the first byte at once, so the text must not be empty.
  const auto b = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = b(0);
  size_t length;
  uint32_t code;
  if (lead < 0x80) return 1;
  // C0 and C1 could only start overlong forms, so leaving them out here spares two-byte sequences
  // the range check below.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro
    // sign.
    code = code << 6 | (b(i) & 0x3F);
  }
  if ((length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)))
    return 0;
  // U+FFFE and U+FFFF are not characters XML allows.
  if (code == 0xFFFE || code == 0xFFFF) return 0;
  return length;
}

}  // namespace

void AppendXmlText(std::string& out, std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    switch (c) {
      // Here continue goes on with the while loop, past the rest of the body.
      case '&': out += "&amp;"; ++i; continue;
      case '<': out += "&lt;"; ++i; continue;
      case '>': out += "&gt;"; ++i; continue;
      case '"': out += "&quot;"; ++i; continue;
      case '\'': out += "&apos;"; ++i; continue;
      default: break;
    }
    const auto byte = static_cast<uint8_t>(c);
    if (byte < 0x20) {
      if (c == '\t' || c == '\n' || c == '\r') out += c;
      ++i;
      continue;
    }
    const size_t length = Utf8SequenceLength(text.substr(i));
    if (length == 0) {
      out += kReplacement;
      // One byte is skipped, not the whole broken sequence, so a valid character right behind it
      // survives; E2 82 at the end of the text gives two replacements.
      ++i;
      continue;
    }
    out.append(text.substr(i, length));
    i += length;
  }
}

}  // namespace portico
