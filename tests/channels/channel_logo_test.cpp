/*
 * Builds a temporary tree of tiny logo files and checks how channel names are resolved to file
 * names, then tests the similarity measure on its own. SetLogoPath reads a folder into a shared
 * table from which FindLogo, DefaultLogo and ChannelLogo answer, so each logo test sets a path
 * first and TearDown clears it.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "portico/viewer/channel_list.h"

using namespace viewer;

namespace {

class ChannelLogos : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array.
    char pattern[] = "/tmp/logos-XXXXXX";
    root_ = ::mkdtemp(pattern);
    // The folder is "logos" on disk, asked for as "Logos".
    for (const char* f : {"Das Erste.png", "ZDF.png", "no_logo.gif", "ProSieben HD.png", ".hidden.png", "arte.PNG",
                          "3sat.png", "3sat.gif"})
      Touch(root_ / "main/logos" / f);
    Touch(root_ / "other/Logos/ZDF.svg");
  }
  void TearDown() override {
    SetLogoPath("");
    std::filesystem::remove_all(root_);
  }
  static void Touch(const std::filesystem::path& p) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
  std::string Folder(const char* name) const { return (root_ / name).string(); }
  std::filesystem::path root_;
};

TEST_F(ChannelLogos, LookupByNameShortNameAndSimilarity) {
  SetLogoPath(Folder("main"));
  EXPECT_EQ(DefaultLogo(), "no_logo.gif");
  struct Case {
    const char* name;
    const char* file;  // empty: not found
  } cases[] = {
      {"zdf", "ZDF.png"},
      {"DAS ERSTE", "Das Erste.png"},
      {"ZDF (Sat)", "ZDF.png"},           // key cut before " ("
      {"ProSieben", "ProSieben HD.png"},  // 200*9/21 = 85.7
      {"arte", "arte.PNG"},
      {"3sat", "3sat.gif"},               // duplicate key: the first file in name order
      {"RTL", ""},
      {".hidden", ""},
      {"ZDFinfo", ""},                    // 200*3/10 = 60: too far
  };
  // A miss must also return an empty file name. ProSieben is accepted at 85.7 and ZDFinfo rejected
  // at 60, so the limit lies between them.
  for (const Case& c : cases) {
    auto [found, file] = FindLogo(c.name);
    EXPECT_EQ(found, *c.file != '\0') << c.name;
    EXPECT_EQ(file, c.file) << c.name;
  }
}

TEST_F(ChannelLogos, ChannelLogoIsLookedUpOnceAndFallsBackToDefault) {
  SetLogoPath(Folder("main"));
  Channel zdf("ZDF", "", 8, 1, 110, 1079, 1, 28006, 0);
  Channel unknown("Unknown TV", "", 8, 1, 0, 0, 0, 1, 1);
  Channel late("ZDF", "", 8, 1, 110, 1079, 1, 28006, 2);
  EXPECT_EQ(ChannelLogo(zdf), "ZDF.png");
  EXPECT_EQ(ChannelLogo(unknown), "no_logo.gif");
  EXPECT_FALSE(zdf.LogoPending);

  SetLogoPath(Folder("other"));  // no "no_logo" there
  EXPECT_EQ(DefaultLogo(), "");
  EXPECT_EQ(ChannelLogo(zdf), "ZDF.png");  // kept from the first lookup
  EXPECT_EQ(ChannelLogo(late), "ZDF.svg");
  // A fresh Channel is needed, as one looked up before would answer with its stored result.
  Channel none("Unknown TV", "", 8, 1, 0, 0, 0, 1, 3);
  EXPECT_EQ(ChannelLogo(none), "");
}

TEST_F(ChannelLogos, SameFolderAgainDoesNotRebuild) {
  SetLogoPath(Folder("main"));
  std::filesystem::remove(root_ / "main/logos/ZDF.png");
  SetLogoPath(Folder("main"));
  // The file is gone from disk, yet the table built by the first call still names it.
  EXPECT_EQ(FindLogo("ZDF").second, "ZDF.png");
  EXPECT_EQ(LogoPath(), Folder("main"));
  SetLogoPath(Folder("missing"));  // no such folder: an empty table
  EXPECT_FALSE(FindLogo("ZDF").first);
}

TEST(SimilarityMeasure, RatcliffObershelp) {
  struct Case {
    const char* a;
    const char* b;
    bool caseSensitive;
    double expected;
  } cases[] = {
      {"Das Erste", "das erste", false, 100},
      {"Das Erste", "das erste", true, 200.0 * 7 / 18},  // "rste", then "as " to its left
      {"", "x", false, 0},
      {"x", "", false, 0},
      {"", "", false, 100},
      {"WIKIMEDIA", "WIKIMANIA", false, 200.0 * 7 / 18},
      {"abc", "xyz", false, 0},
      {"ARD", "ARD HD", false, 200.0 * 3 / 9},
  };
  // The score is 200 times the matched characters over both lengths together. WIKIMEDIA and
  // WIKIMANIA share WIKIM and, to its right, IA: 1400 / 18 = 77.8. Two empty texts count as equal,
  // where the formula would divide by zero.
  for (const Case& c : cases)
    EXPECT_NEAR(Similarity(c.a, c.b, c.caseSensitive), c.expected, 1e-9) << c.a << " / " << c.b;
}

}  // namespace
