#pragma once
// A decoded teletext page as HTML. The viewer hands the page over as 25 rows of 40 characters
// (UTF-8), each row followed by "\n", with the level-1 spacing attributes as the characters
// 0x00-0x1F and block mosaics as the Unicode sextant characters (U+1FB00-U+1FB3B, U+258C,
// U+2590, U+2588). The page text comes from a broadcaster: every character is escaped here and
// the attributes become classes, so nothing of the text is ever taken as mark-up.

#include <array>
#include <string>
#include <string_view>

namespace pages {

inline constexpr int kTeletextRows = 25;
inline constexpr int kTeletextColumns = 40;

struct TeletextHtml {
  std::string rows;  // kTeletextRows lines <div class="tt-row">...</div>, joined by "\n"
  // The pages the bottom row names in red, green, yellow and cyan (0: none), for the colour keys.
  std::array<int, 4> colourTargets{};
};

// Text that is shorter than a page is padded with blanks; anything past the 25th row is ignored.
TeletextHtml RenderTeletextPage(std::string_view text);

}  // namespace pages
