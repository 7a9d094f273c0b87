// Template lines -> operations -> exact page bytes, for the mark-up rules of the parser.
#include <gtest/gtest.h>

#include "template_test_support.h"

namespace portico {
namespace {

using testing::RenderLines;
using testing::ReportingTemplate;

// Checks the mark-up rules by rendering small templates and comparing the exact bytes. A case
// holds the template lines, a script of operations and the expected page; RenderLines prepares a
// new template from the lines, applies the script and renders. Because parsing is seen only
// through the page, a block has to be opened by the script before its content can show. Separate
// tests cover nesting inside a reused block, a failing REUSE and very deep nesting.
struct ParseCase {
  const char* what;
  std::vector<std::string> lines;
  std::vector<std::string> ops;
  std::string page;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.what; }

class TemplateParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(TemplateParse, RendersExactBytes) {
  const ParseCase& c = GetParam();
  EXPECT_EQ(RenderLines(c.lines, c.ops), c.page);
}

// In the case on open or close, START and END are interchangeable: a name equal to the innermost
// open block closes it, and another name opens a block inside it. So END b opens b within a, START
// b closes it, START a closes a, and "after" belongs to the root. By the same rule END BLOCK :
// _ROOT closes the root, and the lines after it are lost. In the brace case a { that starts no
// placeholder is plain text and the search goes on behind it, so "{{x}" gives "{1".
const ParseCase kCases[] = {
    {"empty template renders nothing", {}, {}, ""},
    {"every line ends in CR LF", {"a", "b"}, {}, "a\r\nb\r\n"},
    {"text beside a directive is lost",
     {"top", "x<!-- START BLOCK : b -->y", "in", "<!-- END BLOCK : b --> z", "end"},
     {"N:b"},
     "top\r\nin\r\nend\r\n"},
    {"unopened block shows nothing", {"top", "<!-- START BLOCK : b -->", "in {v}", "<!-- END BLOCK : b -->"}, {}, "top\r\n"},
    {"no blank after <!-- is accepted", {"<!--START BLOCK : b-->", "in", "<!--END BLOCK : b-->"}, {}, ""},
    {"two blanks after <!-- make text",
     {"<!--  START BLOCK : b -->", "in"},
     {},
     "<!--  START BLOCK : b -->\r\nin\r\n"},
    {"directives are case-sensitive", {"<!-- start BLOCK : b -->"}, {}, "<!-- start BLOCK : b -->\r\n"},
    {"only the name decides open or close",
     {"<!-- START BLOCK : a -->", "A", "<!-- END BLOCK : b -->", "B", "<!-- START BLOCK : b -->",
      "<!-- START BLOCK : a -->", "after"},
     {"N:a", "N:b", "N:b"},
     "A\r\nB\r\nB\r\nafter\r\n"},
    {"name runs to the last --> of the line",
     {"<!-- START BLOCK : a --> x -->", "in", "<!-- END BLOCK : a --> x -->"},
     {"N:a --> x"},
     "in\r\n"},
    {"blanks and control characters around a name are dropped",
     {"<!-- START BLOCK :  \tb\x01 -->", "in", "<!-- END BLOCK : b -->"},
     {"N:b"},
     "in\r\n"},
    {"placeholders between texts", {"t{x}u{y}v"}, {"A:x=1", "A:y=2"}, "t1u2v\r\n"},
    {"line of a placeholder alone", {"{x}", "{x}"}, {"A:x=1"}, "1\r\n1\r\n"},
    {"braces that form no placeholder stay",
     {"{} {a b} {x} { }{ {x}} {{x}"},
     {"A:x=1"},
     "{} {a b} 1 { }{ 1} {1\r\n"},
    {"a { with no } after it stays", {"a{", "{x"}, {"A:x=1"}, "a{\r\n{x\r\n"},
    {"an empty line adds a break to the part before", {"{x}", "", "", "a"}, {"A:x=1"}, "1\r\n\r\n\r\na\r\n"},
    {"an empty first line", {"", "a"}, {}, "\r\na\r\n"},
    {"IGNORE region is copied as written",
     {"<!-- START IGNORE -->", "{x} <!-- START BLOCK : b -->", "<!-- END BLOCK : b -->",
      "<!-- END IGNORE -->", "{x}"},
     {"A:x=1"},
     "{x} <!-- START BLOCK : b -->\r\n<!-- END BLOCK : b -->\r\n1\r\n"},
    {"IGNORE regions nest",
     {"<!-- START IGNORE -->", "<!--START IGNORE -->", "a", "<!-- END IGNORE -->", "{x}",
      "<!-- END IGNORE -->", "{x}"},
     {"A:x=1"},
     "a\r\n{x}\r\n1\r\n"},
    {"END IGNORE without a region keeps parsing",
     {"<!-- END IGNORE -->", "{x}", "<!-- START IGNORE -->", "{x}", "<!-- END IGNORE -->", "{x}"},
     {"A:x=1"},
     "1\r\n{x}\r\n1\r\n"},
    {"IGNORE inside a block belongs to the block",
     {"<!-- START BLOCK : b -->", "<!-- START IGNORE -->", "{v}", "<!-- END IGNORE -->", "<!-- END BLOCK : b -->"},
     {"N:b", "N:b"},
     "{v}\r\n{v}\r\n"},
    {"REUSE after the definition copies the block",
     {"<!-- START BLOCK : a -->", "a{v}", "<!-- END BLOCK : a -->", "--", "<!-- REUSE BLOCK : a AS b -->"},
     {"N:a", "A:v=1", "N:b", "A:v=2"},
     "a1\r\n--\r\na2\r\n"},
    {"REUSE before the definition adds nothing",
     {"<!-- REUSE BLOCK : a AS b -->", "<!-- START BLOCK : a -->", "a", "<!-- END BLOCK : a -->"},
     {"N:b", "N:a"},
     "a\r\n"},
    {"REUSE without AS is text", {"x <!-- REUSE BLOCK : a -->"}, {}, "x <!-- REUSE BLOCK : a -->\r\n"},
    {"REUSE splits at the last AS",
     {"<!-- START BLOCK : x AS y -->", "xy", "<!-- END BLOCK : x AS y -->", "<!-- REUSE BLOCK : x AS y AS z -->"},
     {"N:z"},
     "xy\r\n"},
    {"INCLUDE produces nothing", {"a", "<!-- INCLUDE BLOCK : other.html -->", "b"}, {}, "a\r\nb\r\n"},
    {"END BLOCK : _ROOT ends the template", {"a", "<!-- END BLOCK : _ROOT -->", "b"}, {}, "a\r\n"},
    {"a block left open takes in the rest",
     {"<!-- START BLOCK : a -->", "<!-- START BLOCK : b -->", "B", "tail"},
     {"N:a", "N:b"},
     "B\r\ntail\r\n"},
};

// The number in a test name is the position in kCases, so a case inserted in the middle renumbers
// those after it.
INSTANTIATE_TEST_SUITE_P(Cases, TemplateParse, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(TemplateParse, NestedBlocksOfAReuseCopyNeverRenderInIt) {
  std::vector<std::string> lines = {"<!-- START BLOCK : a -->", "a", "<!-- START BLOCK : n -->", "n",
                                    "<!-- END BLOCK : n -->",   "<!-- END BLOCK : a -->", "<!-- REUSE BLOCK : a AS b -->"};
  // n attaches to the newest instance of its own parent a, never to the copy b.
  EXPECT_EQ(RenderLines(lines, {"N:a", "N:b", "N:n"}), "a\r\nn\r\na\r\n");
}

TEST(TemplateParse, ReuseOfAMissingBlockReportsAndAddsNothing) {
  ReportingTemplate t;
  // The names carry extra blanks on purpose: the report shows them trimmed, as "a" and "b".
  t.Lines = {"<!-- REUSE BLOCK :  a  AS  b  -->", "x"};
  // The report comes from Prepare itself, since a REUSE is resolved while the lines are parsed.
  EXPECT_EQ(t.Capture([](PageTemplate& tp) { tp.Prepare(); }),
            "TemplatePower Error: Can't find block \"a\" to REUSE as \"b\"\r\n");
  // The failed REUSE leaves no block b behind, so asking about it raises. The line after it is
  // still parsed and rendered.
  EXPECT_THROW(t.BlockHasVariable("b", "x"), HashFindError);
  EXPECT_EQ(t.RenderToStream(), "x\r\n");
}

TEST(TemplateParse, DeepNestingDoesNotExhaustTheStack) {
  std::vector<std::string> lines;
  const int depth = 30000;  // far deeper than a call stack of parse frames could hold
  // None of these blocks is closed, so each one lies inside the one before it.
  for (int i = 0; i < depth; ++i) lines.push_back("<!-- START BLOCK : b" + std::to_string(i) + " -->");
  lines.push_back("{v}");
  PageTemplate t;
  t.Lines = lines;
  t.Prepare();
  // Opened from the outside in, because an instance needs one of its parent to attach to. The last
  // one, b29999, is then current and takes the value of v.
  for (int i = 0; i < depth; ++i) t.NewBlock("b" + std::to_string(i));
  t.Assign("v", "deep");
  // The only text sits in the innermost block, so rendering has to get through all 30000 levels to
  // reach it.
  EXPECT_EQ(t.RenderToStream(), "deep\r\n");
}

}  // namespace
}  // namespace portico
