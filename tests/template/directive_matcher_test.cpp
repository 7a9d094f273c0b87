// The hand-written directive matcher must agree with the regular expressions it replaces.
#include <gtest/gtest.h>

#include <regex>

#include "portico/template/directive_matcher.h"

namespace portico {
namespace {

// Runs each sample line through both the regular expressions and the matcher and compares the
// answers as text, so the expressions supply the expected values. The Describe helpers bring the
// matcher's results into the form built from the capture groups, where an empty string stands for
// no match. A second test does the same for splitting a REUSE name into source and target.
const std::regex kIgnore("<!--[ ]?(START|END) IGNORE -->");
const std::regex kBlock("<!--[ ]?(START|END|INCLUDE|REUSE) BLOCK : (.+)-->");
// The first group is greedy, so the split falls at the last " AS " that has a character after it:
// "a AS b AS c" gives "a AS b" and "c", but "a AS b AS " gives "a" and "b AS ".
const std::regex kReuse("(.+) AS (.+)");

std::string Describe(IgnoreDirective d) {
  return d == IgnoreDirective::Start ? "START" : d == IgnoreDirective::End ? "END" : "";
}
std::string Describe(BlockDirective d) {
  // Indexed by the keyword's value, so the order here has to follow the enumerators of
  // BlockKeyword.
  static const char* names[] = {"", "START", "END", "INCLUDE", "REUSE"};
  if (d.Keyword == BlockKeyword::None) return "";
  return std::string(names[static_cast<int>(d.Keyword)]) + "|" + std::string(d.Name);
}

TEST(DirectiveMatcher, AgreesWithRegexSearch) {
  const std::string lines[] = {
      "<!-- START BLOCK : row -->",
      "<!--START BLOCK : row-->",
      "<!--  START BLOCK : row -->",      // two blanks: not a directive
      "<!-- START BLOCK :row -->",        // no blank after the colon
      "<!-- START BLOCK  : row -->",
      "<!-- start BLOCK : row -->",       // case-sensitive
      "<!-- END BLOCK : a --> text -->",  // greedy: name runs to the last -->
      "x <!-- INCLUDE BLOCK : inc --> y",
      "<!-- REUSE BLOCK : a AS b -->",
      "<!-- START BLOCK : -->",           // (.+) needs a character before -->
      "<!-- START BLOCK : x-->",
      "<!-- START BLOCK :  -->",
      "<!-- START BLOCK : a\nb -->",      // no match across a line break
      "<!-- START BLOCK : a\r<!-- END BLOCK : b -->",
      "<!-- <!-- END BLOCK : late -->",
      "<!--<!--START BLOCK : q-->",
      "<!-- START IGNORE -->",
      "<!--END IGNORE -->",
      "<!--  END IGNORE -->",
      "<!-- END IGNORE --> <!-- START IGNORE -->",
      "<!-- START IGNORE-->",
      "<!-- START BLOCK : <!-- END BLOCK : z --> -->",
      std::string("<!-- START BLOCK : nul\0name -->", 31),
      "plain text {x}",
      "",
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    std::smatch m;
    std::string ignore = std::regex_search(line, m, kIgnore) ? m[1].str() : "";
    EXPECT_EQ(Describe(MatchIgnoreDirective(line)), ignore);
    // The name is compared untrimmed: "<!-- START BLOCK : row -->" gives "START|row " with its
    // last blank.
    std::string block = std::regex_search(line, m, kBlock) ? m[1].str() + "|" + m[2].str() : "";
    EXPECT_EQ(Describe(MatchBlockDirective(line)), block);
  }
}

TEST(DirectiveMatcher, ReuseNameSplitAgreesWithRegex) {
  const std::string names[] = {"a AS b", "a AS b AS c", "a AS  AS b", "a AS ", " AS b", "AS b", "a ASb",
                               "a  AS  b", "x\nAS a AS b", "a AS b\nc", "a as b", "a AS b AS "};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::smatch m;
    std::string expected = std::regex_search(name, m, kReuse) ? m[1].str() + "|" + m[2].str() : "";
    std::string_view source, target;
    // The views are read only after a successful split.
    std::string got = SplitReuseName(name, source, target) ? std::string(source) + "|" + std::string(target) : "";
    EXPECT_EQ(got, expected);
  }
}

}  // namespace
}  // namespace portico
