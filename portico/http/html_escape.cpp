/*
 * Escapes text for HTML in one of two ways chosen by charset. From 2 up, four markup characters
 * are replaced and all other bytes pass through. Below 2 the result is pure ASCII: tabs, line
 * feeds and both quotes are replaced too, and bytes from 0x80 up go through the UTF-8 decoder to
 * become hexadecimal references.
 */
#include "portico/http/html_escape.h"

namespace portico {

namespace {

const char kHex[] = "0123456789abcdef";

void AppendReference(std::string& out, uint32_t codePoint) {
  // Eight digits hold any 32-bit value. They are filled lowest first and written backwards: 0x20AC
  // is stored as c, a, 0, 2 and comes out as &#x20ac;.
  char digits[8];
  int n = 0;
  do {
    digits[n++] = kHex[codePoint & 0xF];
    codePoint >>= 4;
  } while (codePoint != 0);
  out.append("&#x");
  if (n == 1) out.push_back('0');  // at least two digits, as for single bytes
  while (n > 0) out.push_back(digits[--n]);
  out.push_back(';');
}

// Length of the valid UTF-8 sequence starting at text[i] (2 to 4), and its code point;
// 0 when the bytes there are not one (overlong forms, surrogates and values past U+10FFFF
// included).
size_t DecodeUtf8(std::string_view text, size_t i, uint32_t& codePoint) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b0 = byte(i);
  size_t len;
  uint32_t cp, min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is refused before its missing bytes are read.
  if (i + len > text.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return 0;
    // E2 82 AC goes through 0x2 and 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  codePoint = cp;
  return len;
}

}  // namespace

std::string EscapeHtml(int32_t charset, std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  if (charset >= 2) {
    for (char c : text) {
      switch (c) {
        case '&': out.append("&amp;"); break;
        case '<': out.append("&lt;"); break;
        case '>': out.append("&gt;"); break;
        case '"': out.append("&#x22;"); break;
        default: out.push_back(c);
      }
    }
    return out;
  }
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\t': out.append("&nbsp;"); continue;
      case '\n': out.append("\n<BR>"); continue;
      case '&': out.append("&amp;"); continue;
      case '<': out.append("&lt;"); continue;
      case '>': out.append("&gt;"); continue;
      case '"':
      case '\'': AppendReference(out, c); continue;
      default: break;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    uint32_t codePoint = 0;
    size_t len = DecodeUtf8(text, i, codePoint);
    if (len == 0) {
      // Only this byte is consumed, so decoding resumes at the next one: a lone E9 gives &#xe9;.
      AppendReference(out, c);
    } else {
      AppendReference(out, codePoint);
      // The loop's own ++i steps over the last byte of the sequence.
      i += len - 1;
    }
  }
  return out;
}

}  // namespace portico
