#include "portico/pages/html_escape.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace portico {

namespace {

const char kHex[] = "0123456789abcdef";

void AppendReference(std::string& out, uint32_t codePoint) {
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
  if (i + len > text.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  codePoint = cp;
  return len;
}

// Bytes that are not copied as they stand, for single-byte texts and for multi-byte ones.
struct SpecialBytes {
  bool single[256] = {};
  bool multi[256] = {};
  constexpr SpecialBytes() {
    for (unsigned char c : {'\t', '\n', '&', '<', '>', '"', '\''}) single[c] = true;
    for (int c = 0x80; c < 256; ++c) single[c] = true;
    for (unsigned char c : {'&', '<', '>', '"'}) multi[c] = true;
  }
};
constexpr SpecialBytes kSpecial;

// Where the plain run from text[i] ends: the first special byte, or the end. Sixteen bytes
// at a time where the processor allows; page texts are mostly plain.
size_t PlainRunEnd(std::string_view text, size_t i, bool multiByte) {
  const char* p = text.data();
  const size_t n = text.size();
#ifdef __SSE2__
  const auto specialMask = [multiByte](__m128i v) {
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('&')), _mm_cmpeq_epi8(v, _mm_set1_epi8('<'))),
                               _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('>')), _mm_cmpeq_epi8(v, _mm_set1_epi8('"'))));
    if (multiByte) return static_cast<unsigned>(_mm_movemask_epi8(hit));
    hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\'')),
                                         _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')),
                                                      _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')))));
    // Every byte from 0x80 on is special for single-byte texts: its top bit is the mask's.
    return static_cast<unsigned>(_mm_movemask_epi8(hit) | _mm_movemask_epi8(v));
  };
  for (; i + 16 <= n; i += 16) {
    const unsigned mask = specialMask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
  if (i < n && n >= 16) {
    // The last bytes: the final sixteen, without those already looked at.
    const unsigned mask = specialMask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16))) >> (i + 16 - n);
    return mask != 0 ? i + static_cast<size_t>(__builtin_ctz(mask)) : n;
  }
#endif
  const bool* special = multiByte ? kSpecial.multi : kSpecial.single;
  while (i < n && !special[static_cast<unsigned char>(p[i])]) ++i;
  return i;
}

}  // namespace

std::string EscapeHtml(int32_t charset, std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  AppendEscapedHtml(out, charset, text);
  return out;
}

void AppendEscapedHtml(std::string& out, int32_t charset, std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    // Plain runs go over in one piece.
    const size_t plain = PlainRunEnd(text, i, charset >= 2);
    out.append(text.data() + i, plain - i);
    i = plain;
    if (i == text.size()) break;
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (charset >= 2) {
      switch (c) {
        case '&': out.append("&amp;"); break;
        case '<': out.append("&lt;"); break;
        case '>': out.append("&gt;"); break;
        default: out.append("&#x22;"); break;  // '"'
      }
      ++i;
      continue;
    }
    switch (c) {
      case '\t': out.append("&nbsp;"); ++i; continue;
      case '\n': out.append("\n<BR>"); ++i; continue;
      case '&': out.append("&amp;"); ++i; continue;
      case '<': out.append("&lt;"); ++i; continue;
      case '>': out.append("&gt;"); ++i; continue;
      case '"':
      case '\'': AppendReference(out, c); ++i; continue;
      default: break;
    }
    uint32_t codePoint = 0;
    const size_t len = DecodeUtf8(text, i, codePoint);
    if (len == 0) {
      AppendReference(out, c);
      ++i;
    } else {
      AppendReference(out, codePoint);
      i += len;
    }
  }
}

}  // namespace portico
