// Opening block instances, assigning variables, rendering, and the errors on the way.
#include <gtest/gtest.h>

#include "template_test_support.h"

namespace portico {
namespace {

using testing::Apply;
using testing::RenderLines;
using testing::ReportingTemplate;

// Fills one small guide template in many ways and compares the page byte for byte. After Prepare,
// NewBlock opens an instance and makes it current, Assign sets a value there or in the block named
// before a dot, and AssignGlobal supplies a fallback for instances without a value. The table
// cases run as scripts, while the separate tests cover errors, references, reuse of a template
// object and large pages. The variable title stands in the root, in day and in item, so the page
// shows which of them an assignment reached.
const std::vector<std::string> kGuide = {
    "<h1>{title}</h1>",
    "<!-- START BLOCK : day -->",
    "<h2>{title}{date}</h2>",
    "<!-- START BLOCK : item -->",
    "<p>{name}|{title}</p>",
    "<!-- END BLOCK : item -->",
    "<!-- END BLOCK : day -->",
    "<i>{a.b.c}</i>",
};

struct FillCase {
  const char* what;
  std::vector<std::string> ops;
  std::string page;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the description in place
// of the struct's raw bytes.
void PrintTo(const FillCase& c, std::ostream* os) { *os << c.what; }

class TemplateFill : public ::testing::TestWithParam<FillCase> {};

// Each script runs twice on separate templates, once by name and once through references, and both
// must give the same page.
TEST_P(TemplateFill, RendersExactBytes) {
  EXPECT_EQ(RenderLines(kGuide, GetParam().ops), GetParam().page);
  PageTemplate t;
  t.Lines = kGuide;
  t.Prepare();
  testing::ApplyByReference(t, GetParam().ops);
  EXPECT_EQ(t.RenderToStream(), GetParam().page) << "by reference";
}

// In the nested case the second N:day moves the parent on: items a and b stay under the first day,
// and c goes under the second. In the two-piece case item is current when day.date=2 runs, yet the
// value lands in the second day and the first keeps 1. In the last case the unknown names raise
// nothing and leave the page as if no operation had run.
const FillCase kFillCases[] = {
    {"nothing assigned", {}, "<h1></h1>\r\n<i></i>\r\n"},
    {"assign before any NewBlock sets the root", {"A:title=T"}, "<h1>T</h1>\r\n<i></i>\r\n"},
    {"instances in call order, each with its own values",
     {"N:day", "A:date=1", "N:day", "A:date=2", "N:day", "A:date=3"},
     "<h1></h1>\r\n<h2>1</h2>\r\n<h2>2</h2>\r\n<h2>3</h2>\r\n<i></i>\r\n"},
    {"nested instances attach to the newest parent instance",
     {"N:day", "N:item", "A:name=a", "N:item", "A:name=b", "N:day", "N:item", "A:name=c"},
     "<h1></h1>\r\n<h2></h2>\r\n<p>a|</p>\r\n<p>b|</p>\r\n<h2></h2>\r\n<p>c|</p>\r\n<i></i>\r\n"},
    {"two-piece name reaches the newest instance only",
     {"N:day", "A:date=1", "N:day", "N:item", "A:day.date=2"},
     "<h1></h1>\r\n<h2>1</h2>\r\n<h2>2</h2>\r\n<p>|</p>\r\n<i></i>\r\n"},
    {"_ROOT piece reaches the root from anywhere", {"N:day", "N:item", "A:_ROOT.title=R"},
     "<h1>R</h1>\r\n<h2></h2>\r\n<p>|</p>\r\n<i></i>\r\n"},
    {"a global fills what an instance lacks, never an outer instance's value",
     {"G:title=G", "A:title=root", "N:day", "A:title=day", "N:item", "A:name=n", "N:item", "A:title=own"},
     "<h1>root</h1>\r\n<h2>day</h2>\r\n<p>n|G</p>\r\n<p>|own</p>\r\n<i></i>\r\n"},
    {"an empty value is a value: the global does not show", {"G:title=G", "A:title="}, "<h1></h1>\r\n<i></i>\r\n"},
    {"a name with two dots is one variable of the current block", {"A:a.b.c=dots"},
     "<h1></h1>\r\n<i>dots</i>\r\n"},
    {"values are written unchanged, braces included", {"A:title={title}<&>"},
     "<h1>{title}<&></h1>\r\n<i></i>\r\n"},
    {"the newest assignment wins", {"A:title=1", "A:title=2"}, "<h1>2</h1>\r\n<i></i>\r\n"},
    {"unknown names and blocks change nothing", {"N:nope", "N:_ROOT", "A:nope=1", "G:nope=1"},
     "<h1></h1>\r\n<i></i>\r\n"},
};

// The names come from the index because GoogleTest allows no blanks or punctuation in them, which
// the descriptions contain.
INSTANTIATE_TEST_SUITE_P(Cases, TemplateFill, ::testing::ValuesIn(kFillCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// The table cases are registered under Cases/TemplateFill, so the plain tests can use the suite
// name TemplateFill without the parameter fixture.
TEST(TemplateFill, UnpreparedTemplateRendersTheNotice) {
  PageTemplate t;
  t.Lines = kGuide;
  Apply(t, {"N:day", "A:title=x", "G:title=y"});
  EXPECT_EQ(t.RenderToStream(), "Template not prepared!\r\n");
}

TEST(TemplateFill, LookupErrorsRaiseBeforeAnythingChanges) {
  PageTemplate t;
  t.Lines = kGuide;
  t.Prepare();
  Apply(t, {"A:title=T", "N:day", "A:date=D"});
  const std::string before = t.RenderToStream();

  PageTemplate fresh;
  fresh.Lines = kGuide;
  fresh.Prepare();
  try {
    // The lookup that fails is the one for the parent instance, so the text names day_0 and not
    // item.
    fresh.NewBlock("item");
    // Without this the test would pass when nothing is thrown. It also leaves the test function at
    // once.
    FAIL() << "item opened before day";
  } catch (const HashFindError& e) {
    EXPECT_STREQ(e.what(), "Key \"day_0\" not found");
  }
  try {
    // An unknown block before the dot raises, unlike NewBlock with an unknown name, which only
    // reports. A block that is defined but not yet opened is reported too.
    t.Assign("nope.x", "1");
    FAIL();
  } catch (const HashFindError& e) {
    EXPECT_STREQ(e.what(), "Key \"nope\" not found");
  }
  try {
    t.BlockHasVariable("nope", "x");
    FAIL();
  } catch (const HashFindError& e) {
    EXPECT_STREQ(e.what(), "Key \"nope\" not found");
  }
  EXPECT_EQ(t.RenderToStream(), before);
  EXPECT_EQ(fresh.RenderToStream(), "<h1></h1>\r\n<i></i>\r\n");
  // Still usable afterwards.
  fresh.NewBlock("day");
  fresh.NewBlock("item");
  EXPECT_EQ(fresh.RenderToStream(), "<h1></h1>\r\n<h2></h2>\r\n<p>|</p>\r\n<i></i>\r\n");
}

TEST(TemplateFill, ErrorTextsGoToTheReport) {
  ReportingTemplate t;
  t.Lines = kGuide;
  EXPECT_EQ(t.Capture([](PageTemplate& tp) { tp.NewBlock("day"); }), "Template not prepared!\r\n");
  EXPECT_EQ(t.Capture([](PageTemplate& tp) { tp.Assign("x", "1"); }), "Template not prepared!\r\n");
  // This notice has no line end, while the ones from NewBlock and Assign close with CR LF.
  EXPECT_EQ(t.Capture([](PageTemplate& tp) { tp.AssignGlobal("x", "1"); }), "Template not prepared!");
  t.Prepare();
  EXPECT_EQ(t.Capture([](PageTemplate& tp) { tp.NewBlock("nope"); }),
            "TemplatePower Error: Can't find the block definition of \"nope\"\r\n");
  EXPECT_EQ(t.Capture([](PageTemplate& tp) { tp.NewBlock("_ROOT"); }),
            "TemplatePower Error: Can't find the block definition of \"_ROOT\"\r\n");
  EXPECT_EQ(t.Capture([](PageTemplate& tp) { tp.Assign("day.date", "1"); }),
            "TemplatePower Error: Unable to assign var. Can't find block \"day\", you must create the block first.");
  // The current block is the root, which has no {date}. Such an assignment is accepted without a
  // report and shows nowhere.
  EXPECT_EQ(t.Capture([](PageTemplate& tp) { tp.Assign("date", "1"); }), "");
  // None of it reached the page.
  EXPECT_EQ(t.RenderToStream(), "<h1></h1>\r\n<i></i>\r\n");
}

// References of names looked up once report like the names, and after a Prepare of other
// lines they act as their names in the new template.
TEST(TemplateFill, ReferencesActAsTheirNames) {
  ReportingTemplate t;
  t.Lines = kGuide;
  // Taken before Prepare, when the template has no blocks yet; it still opens a day further down.
  const PageTemplate::BlockRef early = t.Block("day");
  t.Prepare();
  // Looking up nope is no error in itself. The report comes when the reference is used.
  const PageTemplate::BlockRef day = t.Block("day"), item = t.Block("item"), nope = t.Block("nope");
  const PageTemplate::VariableRef name = t.Variable("name"), title = t.Variable("title");
  EXPECT_EQ(t.Capture([&](PageTemplate& tp) { tp.NewBlock(nope); }),
            "TemplatePower Error: Can't find the block definition of \"nope\"\r\n");
  EXPECT_EQ(t.Capture([&](PageTemplate& tp) { tp.NewBlock(t.Block("_ROOT")); }),
            "TemplatePower Error: Can't find the block definition of \"_ROOT\"\r\n");
  EXPECT_THROW(t.NewBlock(item), HashFindError);  // before any day
  t.NewBlock(early);
  t.NewBlock(item);
  t.Assign(name, "n");
  t.NewBlock(day);
  t.Assign(title, "t");
  EXPECT_EQ(t.RenderToStream(), "<h1></h1>\r\n<h2></h2>\r\n<p>n|</p>\r\n<h2>t</h2>\r\n<i></i>\r\n");

  // The references stay in use across this change. The variable name moves from item to the root,
  // item loses its parent, and day is gone, so each reference has to find its place in the new
  // template.
  t.Lines = {"<!-- START BLOCK : item -->", "[{title}]", "<!-- END BLOCK : item -->", "{name}"};
  t.Prepare();
  t.Assign(name, "root");
  t.NewBlock(item);  // item is a top block here
  t.Assign(title, "x");
  t.NewBlock(day);   // no day here: nothing
  EXPECT_EQ(t.RenderToStream(), "[x]\r\nroot\r\n");
}

TEST(TemplateFill, BlockHasVariableLooksAtTheBlocksOwnPlaceholders) {
  PageTemplate t;
  t.Lines = kGuide;
  t.Prepare();
  // No instance of item has been opened, so the answer comes from the definition and not from the
  // page.
  EXPECT_TRUE(t.BlockHasVariable("item", "name"));
  EXPECT_TRUE(t.BlockHasVariable("_ROOT", "a.b.c"));
  EXPECT_FALSE(t.BlockHasVariable("day", "name"));  // a nested block's placeholder is not the day's
  EXPECT_FALSE(t.BlockHasVariable("item", "date"));
  EXPECT_FALSE(t.BlockHasVariable("item", "Name"));
}

TEST(TemplateFill, PrepareStartsAfreshAndClearTemplateEmptiesThePage) {
  PageTemplate t;
  t.Lines = kGuide;
  t.Prepare();
  Apply(t, {"G:title=G", "N:day", "A:date=D"});
  // A second Prepare drops the open instances and the global as well: title is empty again, not G.
  t.Prepare();
  EXPECT_EQ(t.RenderToStream(), "<h1></h1>\r\n<i></i>\r\n");
  // A cleared template renders an empty page, not the notice for an unprepared one.
  t.ClearTemplate();
  EXPECT_TRUE(t.Lines.empty());
  EXPECT_EQ(t.RenderToStream(), "");
}

TEST(TemplateFill, NothingOfAFinishedPageReachesTheNext) {
  // Template objects hand their storage on; the next page must start empty.
  for (int page = 0; page < 3; ++page) {
    PageTemplate t;
    t.Lines = kGuide;
    t.Prepare();
    EXPECT_EQ(t.RenderToStream(), "<h1></h1>\r\n<i></i>\r\n") << "page " << page;
    // Filled only after the check, so that the next round would show any value or instance left
    // behind.
    Apply(t, {"G:title=G", "N:day", "A:date=D", "N:item", "A:name=N"});
  }
}

TEST(TemplateFill, LargePagesGrowPastTheAdvance) {
  PageTemplate t;
  t.Lines = {"<!-- START BLOCK : row -->", "{v}", "<!-- END BLOCK : row -->"};
  t.Prepare();
  std::string expected;
  for (int i = 0; i < 6000; ++i) {
    // The letter changes from row to row, so neighbouring rows that swap places are noticed: row 0
    // is all a, row 1 all b, and row 26 starts over with a.
    std::string v(300, static_cast<char>('a' + i % 26));
    t.NewBlock("row");
    t.Assign("v", v);
    expected += v + "\r\n";
  }
  std::string page = t.RenderToStream();
  EXPECT_EQ(page.size(), expected.size());  // about 1.8 MB
  // Comparing inside EXPECT_TRUE keeps a failure from printing both strings in full.
  EXPECT_TRUE(page == expected);
  // Rendering changes nothing: a second render, into a reused buffer, is the same.
  std::string again = "stale";
  t.RenderToStream(again);
  EXPECT_TRUE(again == expected);
}

}  // namespace
}  // namespace portico
