#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "portico/pages/teletext/teletext_html.h"
#include "portico/pages/teletext/teletext_page.h"
#include "tests/pages/guide_pages_fixture.h"

namespace {

using namespace std::string_literals;

// A row of exactly 40 characters (code points), as the viewer sends it.
std::string Row(std::string text) {
  size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return text + std::string(count < 40 ? 40 - count : 0, ' ') + "\n";
}

class TeletextPageTest : public GuidePagesTest {
 protected:
  void SetUp() override {
    GuidePagesTest::SetUp();
    fake_.teletext = {{100, 0, Row("Index")}, {101, 0, Row("News")}, {200, 0, Row("Sport")},
                      {777, 1, Row("Sub one")}, {777, 2, Row("Sub two")}};
  }
  // The page and sub-page a template page gets, "page/sub".
  std::string Numbers(const std::string& params) {
    auto page = Template({"{page}/{sub}"});
    client_->Params = params;
    EXPECT_EQ(RunPage(pages::TeletextPage, *page).kind, portico::PageResult::Kind::Page);
    return Lines(*page).at(0);
  }
  std::string Body(const std::string& params, const std::string& path = "/teletextbody") {
    portico::PageTemplate page;  // no template file: unprepared, as the routing leaves it
    server_.request.path = path;
    client_->Params = params;
    RunPage(pages::TeletextPage, page);
    return page.RenderToStream();
  }
};

TEST_F(TeletextPageTest, PageAndSubPageFromTheQuery) {
  const struct {
    const char* params;
    const char* numbers;
  } cases[] = {
      {"", "100/0"},
      {"page=50", "100/0"},
      {"page=abc&sub=4", "100/4"},
      {"page=200&sub=x", "200/0"},
      {"page=&sub=3", "100/0"},
      {"sub=3", "100/0"},
      {"page=950&sub=7", "950/7"},
      {"page=100&sub=0&direction=next", "101/0"},
      {"page=200&sub=0&direction=prev", "101/0"},
      {"page=200&sub=0&direction=NEXT", "200/0"},
      {"page=200&sub=0&direction=up", "200/0"},
  };
  for (const auto& c : cases) EXPECT_EQ(Numbers(c.params), c.numbers) << c.params;
}

TEST_F(TeletextPageTest, OnlyTheAdministratorReadsTeletext) {
  client_->Rights = portico::kGuestRights;
  auto page = Template({"{page}"});
  client_->Params = "page=101";
  const portico::PageResult r = RunPage(pages::TeletextPage, *page);
  EXPECT_EQ(r.kind, portico::PageResult::Kind::Redirect);
  EXPECT_EQ(r.url, "epg_list.html?aktion=epg_list");
  EXPECT_EQ(Lines(*page).at(0), "");
}

TEST_F(TeletextPageTest, BodyIsThePageItselfOnlyUnderItsExactPath) {
  const std::string body = Body("page=101");
  EXPECT_NE(body.find(">News"), std::string::npos) << body;
  EXPECT_NE(body.find("data-page=\"101\" data-sub=\"0\""), std::string::npos) << body;
  EXPECT_EQ(body.find("No Data"), std::string::npos);

  // Under another path the same query fills that path's template instead.
  auto page = Template({"<p>{page}</p>"});
  server_.request.path = "/teletext.html";
  client_->Params = "page=101";
  RunPage(pages::TeletextPage, *page);
  EXPECT_EQ(Lines(*page), std::vector<std::string>{"<p>101</p>"});
  // The path as received: neither case nor escapes are folded.
  EXPECT_EQ(Body("page=101", "/TeletextBody").find(">News"), std::string::npos);
  EXPECT_EQ(Body("page=101", "/teletext%62ody").find(">News"), std::string::npos);
}

TEST_F(TeletextPageTest, MissingSubPageFallsBackToTheFirstThenToNoData) {
  const std::string onlySubPages = Body("page=777&sub=0");
  EXPECT_NE(onlySubPages.find(">Sub one"), std::string::npos) << onlySubPages;
  // Which sub-page is shown, and where its neighbours are.
  EXPECT_NE(onlySubPages.find("data-page=\"777\" data-sub=\"1\" data-subnext=\"2\""), std::string::npos);
  EXPECT_NE(Body("page=777&sub=2").find("data-sub=\"2\" data-subprev=\"1\">"), std::string::npos);

  const std::string missing = Body("page=555");
  EXPECT_NE(missing.find("tt-nodata"), std::string::npos);
  EXPECT_NE(missing.find(">No Data"), std::string::npos);
}

TEST_F(TeletextPageTest, AFailingViewerEndsTheRequest) {
  fake_.failAll = true;
  auto page = Template({"{page}"});
  client_->Params = "page=100&direction=next";
  EXPECT_THROW(RunPage(pages::TeletextPage, *page), viewer::ViewerError);
}

// --- the page text as HTML ---

std::string RowsOf(const std::string& text) { return pages::RenderTeletextPage(text).rows; }

std::string FirstRow(const std::string& text) {
  const std::string rows = RowsOf(text);
  return rows.substr(0, rows.find('\n'));
}

TEST(TeletextHtml, EveryCharacterIsEscapedAndNothingIsMarkup) {
  const std::string row = FirstRow(Row("<script>'x'&\"{lngTimer}\"</script>"));
  EXPECT_EQ(row.find("<script"), std::string::npos) << row;
  EXPECT_NE(row.find("&lt;script&gt;'x'&amp;\"&#123;lngTimer&#125;\"&lt;/script&gt;"),
            std::string::npos)
      << row;
  // Non-ASCII as references, an invalid byte as the replacement character.
  EXPECT_NE(FirstRow(Row("Gr\xC3\xBC\xC3\x9F" "e \xFF")).find("Gr&#252;&#223;e &#65533;"), std::string::npos);
}

TEST(TeletextHtml, AlwaysTwentyFiveRowsOfFortyCells) {
  for (const std::string& text : {std::string(), std::string("No Data"), std::string(3000, 'x')}) {
    const std::string rows = RowsOf(text);
    size_t count = 0;
    for (size_t at = 0; (at = rows.find("<div class=\"tt-row\">", at)) != std::string::npos; ++at) ++count;
    EXPECT_EQ(count, 25u) << text.size();
  }
  // A row is 40 characters even when some of them are 0x0A or 0x0D (attributes, not line ends).
  const std::string text = Row("A\x0A" "B" + std::string(36, ' ') + "\x0D") + Row("second");
  const std::string rows = RowsOf(text);
  EXPECT_NE(rows.find("A B"), std::string::npos) << rows;
  EXPECT_NE(rows.find("second"), std::string::npos) << rows;
}

TEST(TeletextHtml, SpacingAttributesBecomeClasses) {
  const struct {
    std::string row;
    std::string expected;
  } cases[] = {
      // Colours apply from the cell after the attribute; the attribute's own cell is blank.
      {"\x01Red\x04" "Blue", "<span class=\"f7 b0\"> </span><span class=\"f1 b0\">Red </span><span class=\"f4 b0\">Blue"},
      // New background takes the foreground colour at once; black background ends it.
      {"\x03\x1D\x04Text\x1CX", "<span class=\"f7 b0\"> </span><span class=\"f3 b3\">  </span><span class=\"f4 b3\">Text</span>"
                                "<span class=\"f4 b0\"> X"},
      {"\x08" "Blink\x09" "Still", "<span class=\"f7 b0\"> </span><span class=\"f7 b0 fl\">Blink</span><span class=\"f7 b0\"> Still"},
      // Conceal from its own cell on, up to the next colour.
      {"\x18Secret\x07Open", "<span class=\"f7 b0 cc\"> Secret </span><span class=\"f7 b0\">Open"},
  };
  for (const auto& c : cases) EXPECT_NE(FirstRow(Row(c.row)).find(c.expected), std::string::npos) << FirstRow(Row(c.row));
}

TEST(TeletextHtml, BlockMosaicsAreDrawnCellByCell) {
  // U+1FB00 is the top-left sextant, U+2590 the right column; separated mosaics are marked.
  const std::string row = FirstRow(Row("\x12\xF0\x9F\xAC\x80\x1A\xE2\x96\x90"));
  const std::string topLeft = "<span class=\"m f2 b0\"><i class=\"o\"></i><i></i><i></i><i></i><i></i><i></i></span>";
  const std::string rightSeparated =
      "<span class=\"m f2 b0 sep\"><i></i><i class=\"o\"></i><i></i><i class=\"o\"></i><i></i><i class=\"o\"></i></span>";
  EXPECT_NE(row.find(topLeft), std::string::npos) << row;
  EXPECT_NE(row.find(rightSeparated), std::string::npos) << row;
  // Hold mosaics: the attribute's cell repeats the last mosaic.
  const std::string held = FirstRow(Row("\x11\x1E\xE2\x96\x88\x14X"));
  EXPECT_EQ(held.find("<i></i>"), std::string::npos) << held;
  size_t mosaics = 0;
  for (size_t at = 0; (at = held.find("class=\"m ", at)) != std::string::npos; ++at) ++mosaics;
  EXPECT_EQ(mosaics, 2u) << held;
}

TEST(TeletextHtml, DoubleHeightHidesTheRowBelow) {
  const std::string rows = RowsOf(Row("\x0DTall") + Row("hidden") + Row("shown"));
  EXPECT_NE(rows.find("<span class=\"f7 b0 dh\">Tall"), std::string::npos) << rows;
  EXPECT_EQ(rows.find("hidden"), std::string::npos);
  EXPECT_NE(rows.find("shown"), std::string::npos);
}

TEST(TeletextHtml, PageNumbersLinkAndTheBottomRowNamesTheColourKeys) {
  const std::string row = FirstRow(Row("See 101, 1234, 099, 900 and 300."));
  EXPECT_NE(row.find("See <a href=\"teletext.html?aktion=teletext&amp;page=101\" data-page=\"101\" target=\"_top\">101</a>,"),
            std::string::npos)
      << row;
  EXPECT_NE(row.find(">300</a>."), std::string::npos);
  for (const char* plain : {"1234", "099", "900"}) EXPECT_NE(row.find(std::string(" ") + plain), std::string::npos) << plain;

  std::string text;
  for (int y = 0; y < 24; ++y) text += Row("");
  // Green text, cyan as background behind black text, a second red number ignored.
  text += Row("\x01" "101\x02" "Sport 200\x06\x1D"s + '\0' + "100\x01" "102");
  const pages::TeletextHtml html = pages::RenderTeletextPage(text);
  EXPECT_EQ(html.colourTargets, (std::array<int, 4>{101, 200, 0, 100}));
}

}  // namespace
