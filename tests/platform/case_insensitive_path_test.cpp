/*
 * Checks that a path asked for in any letter case is turned, component by component, into the
 * spelling found on disk, and that the plain ASCII comparison ignores case but not length.
 */
#include "platform/case_insensitive_path.h"

#include <gtest/gtest.h>

#include "temp_folder.h"

using platform::ResolveCaseInsensitive;
using testing_support::TempFolder;
using testing_support::WriteWholeFile;

namespace {

TEST(CaseInsensitivePaths, ResolveEachComponent) {
  TempFolder tmp;
  std::filesystem::create_directories(tmp / "Web/logos");
  WriteWholeFile(tmp / "Web/logos/ZDF.png", "x");
  WriteWholeFile(tmp / "Web/Index.HTML", "x");
  struct Case {
    const char* asked;
    const char* found;
  } cases[] = {
      {"web/LOGOS/zdf.png", "Web/logos/ZDF.png"},
      {"Web/logos/ZDF.png", "Web/logos/ZDF.png"},
      {"WEB/index.html", "Web/Index.HTML"},
      {"web/Logos/", "Web/logos/"},
      {"web/missing/zdf.png", "Web/missing/zdf.png"},  // no match: kept, and does not exist
      {"web/../WEB/index.html", "Web/../Web/Index.HTML"},
  };
  // The folder is joined to both sides, so just the part below it varies. Path equality tells
  // "web/logos/" from "web/logos", so the trailing slash has to survive.
  for (const Case& c : cases)
    EXPECT_EQ(ResolveCaseInsensitive(tmp.Path() / c.asked), tmp.Path() / c.found) << c.asked;
  EXPECT_TRUE(platform::EqualsIgnoringAsciiCase("Logos", "lOGOS"));
  EXPECT_FALSE(platform::EqualsIgnoringAsciiCase("Logos", "Logo"));
}

}  // namespace
