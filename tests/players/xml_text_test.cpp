/*
 * Checks that text of any bytes comes out as escaped, valid UTF-8 that XML 1.0 can carry.
 */
#include "portico/pages/players/xml_text.h"

#include <gtest/gtest.h>

namespace {

TEST(XmlText, EscapesAndRepairsWhatXmlCannotCarry) {
  // The input with the zero byte needs an explicit length; its 8 also takes in the literal's own
  // terminator, which is dropped likewise. In broken sequences each byte gets its own replacement
  // character, so the two bytes of the cut-off euro sign give two.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Tom & Jerry <live> \"x\" 'y'", "Tom &amp; Jerry &lt;live&gt; &quot;x&quot; &apos;y&apos;"},
      {"Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x93\xBA", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x93\xBA"},
      {"tab\tline\nend", "tab\tline\nend"},
      {std::string("a\x01" "b\x1B" "c\0d", 8), "abcd"},                  // forbidden controls left out
      {"Caf\xE9", "Caf\xEF\xBF\xBD"},                                    // Latin-1 byte
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                          // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},          // surrogate
      {"cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},                  // truncated sequence
      {"\xEF\xBF\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},          // U+FFFF
  };
  for (const Case& c : cases) {
    std::string out;
    portico::AppendXmlText(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

}  // namespace
