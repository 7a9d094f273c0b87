#include "portico/pages/teletext/teletext_html.h"

#include <cstdint>
#include <vector>

namespace pages {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// One character of UTF-8; an invalid byte counts as one replacement character.
char32_t NextCodePoint(std::string_view text, size_t& i) {
  const auto b = static_cast<unsigned char>(text[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  int length = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
  if (length == 0 || i + length > text.size()) {
    ++i;
    return kReplacement;
  }
  char32_t cp = b & (0x7F >> length);
  for (int k = 1; k < length; ++k) {
    const auto c = static_cast<unsigned char>(text[i + k]);
    if ((c & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < least[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += length;
  return cp;
}

// The six cells of a block mosaic (bit 0 top left ... bit 5 bottom right), or -1 for no mosaic.
int MosaicBits(char32_t cp) {
  if (cp == 0x258C) return 21;  // left column
  if (cp == 0x2590) return 42;  // right column
  if (cp == 0x2588) return 63;  // full block
  if (cp < 0x1FB00 || cp > 0x1FB3B) return -1;
  // The sextant characters run through 1..62 in order, leaving out the two columns.
  int bits = static_cast<int>(cp - 0x1FB00) + 1;
  if (bits >= 21) ++bits;
  if (bits >= 42) ++bits;
  return bits;
}

struct Cell {
  char32_t cp = ' ';
  int mosaic = -1;  // mosaic bits, -1 for a character
  uint8_t fg = 7, bg = 0;
  bool flash = false, conceal = false, doubleHeight = false, separated = false;
  bool linkStart = false;  // first of three digits that name a page

  bool SameLook(const Cell& o) const {
    return fg == o.fg && bg == o.bg && flash == o.flash && conceal == o.conceal && doubleHeight == o.doubleHeight;
  }
};

using Row = std::array<Cell, kTeletextColumns>;

// Level-1 presentation of one row: attributes take their place as a blank (or the held mosaic)
// and apply from that cell on ("set-at") or from the next one ("set-after").
Row DecodeRow(const std::array<char32_t, kTeletextColumns>& chars) {
  Row row;
  uint8_t fg = 7, bg = 0;
  bool mosaicMode = false, flash = false, conceal = false, doubleHeight = false, separated = false, hold = false;
  int held = 0;
  bool heldSeparated = false;
  for (int x = 0; x < kTeletextColumns; ++x) {
    const char32_t c = chars[static_cast<size_t>(x)];
    Cell& cell = row[static_cast<size_t>(x)];
    if (c < 0x20) {
      switch (c) {  // set-at
        case 0x09: flash = false; break;
        case 0x0C:
          doubleHeight = false;
          held = 0;
          break;
        case 0x18: conceal = true; break;
        case 0x19: separated = false; break;
        case 0x1A: separated = true; break;
        case 0x1C: bg = 0; break;
        case 0x1D: bg = fg; break;
        case 0x1E: hold = true; break;
        default: break;
      }
      cell.fg = fg;
      cell.bg = bg;
      cell.flash = flash;
      cell.conceal = conceal;
      cell.doubleHeight = doubleHeight;
      if (hold && mosaicMode && held != 0) {
        cell.mosaic = held;
        cell.separated = heldSeparated;
      }
      if (c <= 0x07) {  // set-after
        fg = static_cast<uint8_t>(c);
        mosaicMode = false;
        conceal = false;
      } else if (c >= 0x10 && c <= 0x17) {
        fg = static_cast<uint8_t>(c - 0x10);
        mosaicMode = true;
        conceal = false;
      } else if (c == 0x08) {
        flash = true;
      } else if (c == 0x0D) {
        doubleHeight = true;
        held = 0;
      } else if (c == 0x1F) {
        hold = false;
      }
      continue;
    }
    cell.fg = fg;
    cell.bg = bg;
    cell.flash = flash;
    cell.conceal = conceal;
    cell.doubleHeight = doubleHeight;
    cell.separated = separated;
    cell.mosaic = MosaicBits(c);
    if (cell.mosaic >= 0) {
      held = cell.mosaic;
      heldSeparated = separated;
      if (cell.mosaic == 0) cell.mosaic = -1;  // an empty mosaic is a blank
    } else {
      cell.cp = c == 0x7F ? U'\u25A0' : c;  // DEL is teletext's solid square
    }
  }
  return row;
}

bool IsDigit(const Cell& c) { return c.mosaic < 0 && c.cp >= '0' && c.cp <= '9'; }

// Three digits on their own that name a page (100-899), drawn alike, become a link.
void MarkPageNumbers(Row& row) {
  for (int x = 0; x + 2 < kTeletextColumns; ++x) {
    const Cell* c = &row[static_cast<size_t>(x)];
    if (!IsDigit(c[0]) || !IsDigit(c[1]) || !IsDigit(c[2])) continue;
    if (x > 0 && IsDigit(c[-1])) continue;
    if (x + 3 < kTeletextColumns && IsDigit(c[3])) continue;
    if (c[0].cp < '1' || c[0].cp > '8' || c[0].conceal) continue;
    if (!c[0].SameLook(c[1]) || !c[0].SameLook(c[2])) continue;
    row[static_cast<size_t>(x)].linkStart = true;
  }
}

// Text content only (never an attribute value), so quotes need no escaping.
void AppendEscaped(std::string& out, char32_t cp) {
  switch (cp) {
    case '&': out += "&amp;"; return;
    case '<': out += "&lt;"; return;
    case '>': out += "&gt;"; return;
    // Braces would otherwise name template values when the page passes the template engine.
    case '{': out += "&#123;"; return;
    case '}': out += "&#125;"; return;
    default: break;
  }
  if (cp >= 0x20 && cp < 0x7F) {
    out += static_cast<char>(cp);
  } else {
    // Numeric references: right in any character set the answer is read with.
    out += "&#" + std::to_string(static_cast<uint32_t>(cp)) + ";";
  }
}

void AppendClasses(std::string& out, const Cell& c) {
  out += "f" + std::to_string(c.fg) + " b" + std::to_string(c.bg);
  if (c.flash) out += " fl";
  if (c.conceal) out += " cc";
  if (c.doubleHeight) out += " dh";
}

int PageNumberAt(const Row& row, int x) {
  return (static_cast<int>(row[static_cast<size_t>(x)].cp) - '0') * 100 +
         (static_cast<int>(row[static_cast<size_t>(x + 1)].cp) - '0') * 10 +
         (static_cast<int>(row[static_cast<size_t>(x + 2)].cp) - '0');
}

std::string RowHtml(const Row& row) {
  std::string out = "<div class=\"tt-row\">";
  int x = 0;
  while (x < kTeletextColumns) {
    const Cell& first = row[static_cast<size_t>(x)];
    if (first.mosaic >= 0) {
      out += "<span class=\"m ";
      AppendClasses(out, first);
      if (first.separated) out += " sep";
      out += "\">";
      for (int bit = 0; bit < 6; ++bit) out += (first.mosaic >> bit) & 1 ? "<i class=\"o\"></i>" : "<i></i>";
      out += "</span>";
      ++x;
      continue;
    }
    out += "<span class=\"";
    AppendClasses(out, first);
    out += "\">";
    while (x < kTeletextColumns) {
      const Cell& c = row[static_cast<size_t>(x)];
      if (c.mosaic >= 0 || !c.SameLook(first)) break;
      if (c.linkStart) {
        const std::string number = std::to_string(PageNumberAt(row, x));
        out += "<a href=\"teletext.html?aktion=teletext&amp;page=" + number + "\" data-page=\"" + number +
               "\" target=\"_top\">" + number + "</a>";
        x += 3;
        continue;
      }
      AppendEscaped(out, c.cp);
      ++x;
    }
    out += "</span>";
  }
  out += "</div>";
  return out;
}

// Colour keys: the first page number shown in red, green, yellow or cyan (as foreground, or
// as background behind black or white text) on the bottom row.
std::array<int, 4> ColourTargets(const Row& row) {
  std::array<int, 4> targets{};
  auto slot = [](uint8_t colour) { return colour == 1 ? 0 : colour == 2 ? 1 : colour == 3 ? 2 : colour == 6 ? 3 : -1; };
  for (int x = 0; x < kTeletextColumns; ++x) {
    const Cell& c = row[static_cast<size_t>(x)];
    if (!c.linkStart) continue;
    int s = slot(c.fg);
    if (s < 0 && (c.fg == 0 || c.fg == 7)) s = slot(c.bg);
    if (s >= 0 && targets[static_cast<size_t>(s)] == 0) targets[static_cast<size_t>(s)] = PageNumberAt(row, x);
  }
  return targets;
}

}  // namespace

TeletextHtml RenderTeletextPage(std::string_view text) {
  std::vector<Row> rows;
  rows.reserve(kTeletextRows);
  size_t i = 0;
  for (int y = 0; y < kTeletextRows; ++y) {
    std::array<char32_t, kTeletextColumns> chars;
    chars.fill(U' ');
    // A row is 40 characters, whatever they are (0x0A and 0x0D are attributes inside a row),
    // then the line feed that ends it.
    for (int x = 0; x < kTeletextColumns && i < text.size(); ++x) chars[static_cast<size_t>(x)] = NextCodePoint(text, i);
    if (i < text.size() && text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    if (i < text.size() && text[i] == '\n') ++i;
    rows.push_back(DecodeRow(chars));
  }
  // The row under a double-height row shows the lower halves: its own text is not shown.
  for (size_t y = 0; y + 1 < rows.size(); ++y) {
    bool doubled = false;
    for (const Cell& c : rows[y]) doubled = doubled || c.doubleHeight;
    if (!doubled) continue;
    for (size_t x = 0; x < kTeletextColumns; ++x) {
      Cell lower;
      lower.bg = rows[y][x].bg;
      rows[y + 1][x] = lower;
    }
    ++y;
  }
  TeletextHtml html;
  for (size_t y = 0; y < rows.size(); ++y) {
    MarkPageNumbers(rows[y]);
    if (y) html.rows += "\n";
    html.rows += RowHtml(rows[y]);
  }
  html.colourTargets = ColourTargets(rows.back());
  return html;
}

}  // namespace pages
