/*
 * Checks which parts of the viewer's property text reach the page: Run puts the text into the
 * fake, renders a one-row loop template and returns its lines.
 */
#include <string>
#include <vector>

#include "portico/pages/properties_page.h"
#include "tests/pages/guide_pages_fixture.h"

namespace {

class PropertiesPageTest : public GuidePagesTest {
 protected:
  std::vector<std::string> Run(const std::string& properties) {
    fake_.properties = properties;
    auto page = Template({"<!-- START BLOCK : propertiesloop -->", "P[{property}]",
                          "<!-- END BLOCK : propertiesloop -->"});
    RunPage(pages::PropertiesPage, *page);
    return Lines(*page);
  }
};

TEST_F(PropertiesPageTest, OnlyLinesWithANameAndAValueAreShown) {
  const struct {
    const char* text;
    std::vector<std::string> shown;
  } cases[] = {
      {"a=1;b=;=3;c", {"P[a=1]"}},
      {" name = value ;x=y=z", {"P[ name = value ]", "P[x=y=z]"}},
      {"title=a;b=2;  = ;c=  ", {"P[title=a]", "P[b=2]"}},  // a value with ";" is split
      {"html=<b>&x", {"P[html=&lt;b&gt;&amp;x]"}},
      {"one=1\r\ntwo=2\nthree=3", {"P[one=1]", "P[two=2]", "P[three=3]"}},
      {"", {}},
  };
  // Blank-only names or values drop the pair, yet blanks around kept ones stay, as in "P[ name =
  // value ]".
  for (const auto& c : cases) EXPECT_EQ(Run(c.text), c.shown) << c.text;

  // Detaching comes last, since the cases above need the session.
  viewer::ViewerSession::Detach();
  EXPECT_TRUE(Run("a=1").empty());
}

}  // namespace
