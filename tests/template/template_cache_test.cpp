// Loading template files: line ends, and the parse kept per file version.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "portico/template/template_cache.h"
#include "template_test_support.h"

namespace portico {
namespace {

namespace fs = std::filesystem;

// Gives each test a folder of its own and checks how template text gets from a file to a page. A
// test writes a file, loads it, calls Prepare, fills the template and compares the rendered bytes.
// Lines can still change between the load and Prepare, so a parse shared by several loads must
// give way when the file or the lines differ.
class TemplateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("template_test_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path Write(const std::string& name, const std::string& contents) {
    fs::path p = dir_ / name;
    // Binary mode keeps CR and LF as given, and the unnamed stream closes at the end of the
    // statement, so the file is complete before its path is returned.
    std::ofstream(p, std::ios::binary) << contents;
    return p;
  }

  fs::path dir_;
};

TEST(TemplateLines, SplitAtCrLfOrCrLf) {
  // A break ends a line without starting another, so "a\n" is one line. Only CR directly before LF
  // counts as a pair: "\n\r" is two breaks and gives two empty lines.
  struct {
    std::string contents;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
      {"a\n\n", {"a", ""}},
      {"\n\r", {"", ""}},
      {"a\r\r\nb", {"a", "", "b"}},
      {std::string("a\0b", 3), {std::string("a\0b", 3)}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitTemplateLines(c.contents), c.lines);
}

const char kPage[] =
    "<!-- START IGNORE -->\n{kept} <!-- START BLOCK : x -->\n<!-- END IGNORE -->\r\n"
    "<!-- START BLOCK : row -->\r{v}\n<!-- START BLOCK : odd -->\n*\n<!-- END BLOCK : odd -->\n"
    "<!-- END BLOCK : row -->\n<!-- REUSE BLOCK : row AS copy -->\n{g}";

std::string Fill(PageTemplate& t) {
  // The last odd comes after copy but joins the second row, the newest instance of its parent, so
  // the page has * between 2 and 3.
  testing::Apply(t, {"G:g=global", "N:row", "A:v=1", "N:odd", "N:row", "A:v=2", "N:copy", "A:v=3", "N:odd"});
  return t.RenderToStream();
}

TEST_F(TemplateFile, CachedRenderEqualsFreshParse) {
  fs::path p = Write("page.html", kPage);
  std::string cached[2];
  for (std::string& page : cached) {
    PageTemplate t;
    ASSERT_TRUE(t.LoadFromFile(p));
    t.Prepare();
    page = Fill(t);
  }
  PageTemplate fresh;
  fresh.Lines = SplitTemplateLines(kPage);
  fresh.Prepare();
  EXPECT_EQ(cached[0], Fill(fresh));
  EXPECT_EQ(cached[1], cached[0]);
  EXPECT_EQ(cached[0],
            "{kept} <!-- START BLOCK : x -->\r\n1\r\n*\r\n2\r\n*\r\n3\r\nglobal\r\n");
  EXPECT_EQ(LoadTemplateFile(p), LoadTemplateFile(p));  // one parse serves every load
}

TEST_F(TemplateFile, ChangedFileIsParsedAgain) {
  fs::path p = Write("page.html", "old {v}\n");
  PageTemplate first;
  ASSERT_TRUE(first.LoadFromFile(p));
  first.Prepare();
  first.Assign("v", "1");
  EXPECT_EQ(first.RenderToStream(), "old 1\r\n");

  // Same size, later modification time.
  auto stamp = fs::last_write_time(p);
  Write("page.html", "new {w}\n");
  // Both texts are 8 bytes long, so the size cannot tell them apart. Setting the time makes the
  // change visible even if both writes fall within one tick of the file system's clock.
  fs::last_write_time(p, stamp + std::chrono::seconds(2));
  PageTemplate second;
  ASSERT_TRUE(second.LoadFromFile(p));
  EXPECT_EQ(second.Lines, std::vector<std::string>{"new {w}"});
  second.Prepare();
  second.Assign("w", "2");
  EXPECT_EQ(second.RenderToStream(), "new 2\r\n");
  // A template prepared earlier keeps the parse it was given.
  EXPECT_EQ(first.RenderToStream(), "old 1\r\n");
}

TEST_F(TemplateFile, LinesChangedAfterLoadingAreParsedAsTheyAre) {
  fs::path p = Write("page.html", "a {v}\n");
  PageTemplate t;
  ASSERT_TRUE(t.LoadFromFile(p));
  t.Lines.push_back("b {v}");
  t.Prepare();
  t.Assign("v", "1");
  EXPECT_EQ(t.RenderToStream(), "a 1\r\nb 1\r\n");
  t.ClearTemplate();
  EXPECT_EQ(t.RenderToStream(), "");
}

TEST_F(TemplateFile, UnreadableFileLeavesTheTemplateUnprepared) {
  PageTemplate t;
  // Set beforehand to show that a failed load leaves Lines alone.
  t.Lines = {"kept"};
  EXPECT_FALSE(t.LoadFromFile(dir_ / "missing.html"));
  EXPECT_FALSE(t.LoadFromFile(dir_));  // a folder
  EXPECT_EQ(t.Lines, std::vector<std::string>{"kept"});
  EXPECT_EQ(t.RenderToStream(), "Template not prepared!\r\n");
}

}  // namespace
}  // namespace portico
