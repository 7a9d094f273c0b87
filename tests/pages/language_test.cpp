/*
 * Writes language files into a temporary folder, loads them with LoadLanguage and checks the texts
 * through a rendered page and the lookup functions. The named texts go into the LanguageTexts
 * passed in, while the action names and genres are kept in tables shared by the whole process.
 * LoadLanguage returns the name to store in the settings, so a test assigns its result before
 * looking at the language in use. ApplyLanguage then fills a page from the texts and, when one is
 * connected, from the viewer's properties.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "portico/pages/language.h"
#include "portico/pages/page_context.h"
#include "portico/template/page_template.h"
#include "portico/viewer/viewer_session.h"
#include "tests/support/fake_viewer.h"

namespace fs = std::filesystem;
using namespace portico;

namespace {

class LanguageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The shared tables outlive a test, and genres even outlive a language change, so they are
    // reset both before and after each test.
    ResetLanguageTables();
    // Process id and test name together give each test its own folder, also when several test
    // processes run at once.
    dir_ = fs::temp_directory_path() / ("lang_test_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_ / "Language");
    programDir_ = dir_.string() + "/";
  }
  void TearDown() override {
    // The session is static as well; detaching keeps a viewer attached by one test out of the
    // next.
    viewer::ViewerSession::Detach();
    ResetLanguageTables();
    fs::remove_all(dir_);
  }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / "Language" / ("rc_" + name + ".lng")) << text;
  }
  // The page "{name}|{name}|..." after ApplyLanguage, without the line break.
  std::string Apply(const std::vector<std::string>& names) {
    // Apply({"lngA", "lngB"}) builds the line "{lngA}|{lngB}". A name without a text leaves its
    // place empty, so "A-de|" means that lngB was not found.
    std::string line;
    for (const auto& n : names) line += (line.empty() ? "{" : "|{") + n + "}";
    PageTemplate page;
    page.Lines = {line};
    page.Prepare();
    ApplyLanguage(server_.language, viewer::ViewerSession::Connected() ? viewer::ViewerSession::Viewer() : nullptr, page);
    std::string out = page.RenderToStream();
    return out.substr(0, out.find("\r\n"));
  }

  fs::path dir_;
  std::string programDir_;
  struct {
    portico::WebSettings settings;
    portico::LanguageTexts language;
  } server_;
};

// It has more lines than the German and French files used with it, which is what makes the missing
// texts get merged in.
const char* kEnglish =
    "[Webserv]\nlngA=A-en\nlngB=B-en\nlngC=C-en\nlngAny=Every\n"
    "[cbTimerAction]\n0=Rec-en\n1=Tune-en\n"
    "[cbStandby]\n4=Close-en\n"
    "[Content]\n16=Film-en\n";

TEST_F(LanguageTest, MissingTextsComeFromEnglishWhenTheLineCountsDiffer) {
  Write("english", kEnglish);
  // An empty value counts as missing: lngA stays German, while the empty lngB and the absent lngC
  // both come from English.
  Write("german", "[Webserv]\nlngA=A-de\nlngB=\n[cbTimerAction]\n1=Tune-de\n[Content]\n33=Talk-de\n");
  server_.settings.Language = LoadLanguage(server_.language, programDir_, "german");
  EXPECT_EQ(server_.settings.Language, "german");
  EXPECT_EQ(Apply({"lngA", "lngB", "lngC"}), "A-de|B-en|C-en");
  // Numbered lists: English fills what the language lacks, the built-in text what both lack.
  EXPECT_EQ(RecordingActionName(0), "Rec-en");
  EXPECT_EQ(RecordingActionName(1), "Tune-de");
  // Neither file has a 2 in this list, so the built-in text remains.
  EXPECT_EQ(RecordingActionName(2), "Use Audiorecorder");
  EXPECT_EQ(AfterRecordingName(4), "Close-en");
  EXPECT_EQ(AfterRecordingName(3), "Force Hilbernate after Recording");
  // Genres take no English fallback.
  EXPECT_EQ(GenreName(33), "Talk-de");
  // The English file does have 16=Film-en, but the built-in genre text is used instead.
  EXPECT_EQ(GenreName(16), "movie/drama (general)");
  EXPECT_EQ(AnyText(), "Every");
  EXPECT_EQ(NoneText(), "None");
}

TEST_F(LanguageTest, MissingEnglishFileAddsNothing) {
  Write("german", "[Webserv]\nlngA=A-de\n[cbTimerAction]\n1=Tune-de\n");
  server_.settings.Language = LoadLanguage(server_.language, programDir_, "german");
  EXPECT_EQ(server_.settings.Language, "german");
  // With no English file to merge from, lngB stays empty and the load still succeeds.
  EXPECT_EQ(Apply({"lngA", "lngB"}), "A-de|");
  EXPECT_EQ(RecordingActionName(0), "Record");
  EXPECT_EQ(RecordingActionName(1), "Tune-de");
}

TEST_F(LanguageTest, FileNamesMatchWithoutRegardToCase) {
  // The spelling on disk differs from the requested names in both directions: "deutsch" has to
  // find rc_Deutsch.lng, and "ENGLISH" has to find RC_English.LNG. ListLanguages returns the name
  // as the file spells it.
  std::ofstream(dir_ / "Language" / "RC_English.LNG") << "[Webserv]\nlngA=A-en\nlngB=B-en\nlngC=C-en\n";
  std::ofstream(dir_ / "Language" / "rc_Deutsch.lng") << "[Webserv]\nlngA=A-de\n";
  server_.settings.Language = LoadLanguage(server_.language, programDir_, "deutsch");
  EXPECT_EQ(Apply({"lngA", "lngB"}), "A-de|B-en");
  server_.settings.Language = LoadLanguage(server_.language, programDir_, "ENGLISH");
  EXPECT_EQ(Apply({"lngA"}), "A-en");
  std::vector<std::string> names;
  ListLanguages(programDir_, names);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Deutsch", "English"}));
  // The folder's name too.
  fs::rename(dir_ / "Language", dir_ / "LANGUAGE");
  server_.settings.Language = LoadLanguage(server_.language, programDir_, "deutsch");
  EXPECT_EQ(Apply({"lngA"}), "A-de");
}

TEST_F(LanguageTest, EqualLineCountsMergeNothing) {
  Write("english", "[Webserv]\nlngA=A-en\nlngB=B-en\n");
  Write("german", "[Webserv]\nlngA=A-de\nlngX=X-de\n");
  server_.settings.Language = LoadLanguage(server_.language, programDir_, "german");
  // Both files have two texts, so the merge is skipped as a whole and lngB stays empty although
  // English has it.
  EXPECT_EQ(Apply({"lngA", "lngB", "lngX"}), "A-de||X-de");
}

TEST_F(LanguageTest, UnknownLanguageUsesEnglishButKeepsItsName) {
  Write("english", kEnglish);
  server_.settings.Language = LoadLanguage(server_.language, programDir_, "latin");
  // The requested name is kept even though the texts are English; only the empty name below is
  // replaced by "english".
  EXPECT_EQ(server_.settings.Language, "latin");
  EXPECT_EQ(Apply({"lngA", "lngC"}), "A-en|C-en");
  server_.settings.Language = LoadLanguage(server_.language, programDir_, "");
  EXPECT_EQ(server_.settings.Language, "english");
}

TEST_F(LanguageTest, ANameWithAPathIsNoLanguage) {
  Write("english", kEnglish);
  // A language file outside the language folder, reachable by a path in the name.
  fs::create_directories(dir_ / "Language" / "rc_x");
  std::ofstream(dir_ / "evil.lng") << "[Webserv]\nlngA=evil\n";
  // Since the folder rc_x exists, "Language/rc_" + "x/../../evil" + ".lng" leads to a real file,
  // so only the check of the name can keep it from being read. Unlike "latin" above, such a name
  // is not kept but becomes "english".
  for (const char* name : {"x/../../evil", "x\\..\\..\\evil", "../evil"}) {
    server_.settings.Language = LoadLanguage(server_.language, programDir_, name);
    EXPECT_EQ(server_.settings.Language, "english") << name;
    EXPECT_EQ(Apply({"lngA"}), "A-en") << name;
  }
}

TEST_F(LanguageTest, WithoutAnyFileNothingChanges) {
  Write("english", kEnglish);
  // Loads a language first so that there is something to preserve, then removes the only file.
  server_.settings.Language = LoadLanguage(server_.language, programDir_, "english");
  fs::remove(dir_ / "Language" / "rc_english.lng");
  try {
    server_.settings.Language = LoadLanguage(server_.language, programDir_, "german");
    FAIL() << "no exception";
  } catch (const MissingLanguageFile& e) {
    EXPECT_STREQ(e.what(), "Missing language File");
  }
  // The exception leaves LoadLanguage before the assignment, so the name stays, and the texts and
  // tables must not have been cleared by then either.
  EXPECT_EQ(server_.settings.Language, "english");
  EXPECT_EQ(LanguageText(server_.language.lines, "lngA"), "A-en");
  EXPECT_EQ(AnyText(), "Every");
}

TEST_F(LanguageTest, GenresKeepThePreviousLanguagesTextsForMissingKeys) {
  Write("english", kEnglish);
  Write("german", "[Webserv]\nlngAny=\n[Content]\n33=Talk-de\n");
  Write("french", "[Webserv]\nlngA=A-fr\n[Content]\n16=Film-fr\n");
  server_.settings.Language = LoadLanguage(server_.language, programDir_, "german");
  EXPECT_EQ(Apply({"lngAny"}), "Every");  // empty in German, so the English line is merged in
  server_.settings.Language = LoadLanguage(server_.language, programDir_, "french");
  // The French file has no 33, so the German text from the load before is still there; loading in
  // the other order would give different results.
  EXPECT_EQ(GenreName(33), "Talk-de");
  EXPECT_EQ(GenreName(16), "Film-fr");
  // Keys without a genre, negative ones included, give an empty text.
  EXPECT_EQ(GenreName(0), "");
  EXPECT_EQ(GenreName(192), "");
  EXPECT_EQ(GenreName(-1), "");
}

TEST_F(LanguageTest, EmptyAnyTextFallsBackToTheBuiltInText) {
  Write("english", "[Webserv]\nlngAny=\nlngNone=Nothing\n");
  server_.settings.Language = LoadLanguage(server_.language, programDir_, "english");
  // An empty lngAny is treated like a missing one, while lngNone has a text and replaces the
  // built-in "None".
  EXPECT_EQ(AnyText(), "Any");
  EXPECT_EQ(NoneText(), "Nothing");
}

TEST_F(LanguageTest, LookupIgnoresCaseAndSortingKeepsEqualLinesOnce) {
  Write("english", "[Webserv]\nlngb=second\nLNGA=first\nlngC=x\n");
  server_.settings.Language = LoadLanguage(server_.language, programDir_, "english");
  ASSERT_EQ(server_.language.lines.size(), 3u);
  // LNGA is the second line of the file but the first after loading, because the lines are sorted.
  EXPECT_EQ(server_.language.lines.front(), "LNGA=first");
  EXPECT_EQ(LanguageText(server_.language.lines, "lnga"), "first");
  EXPECT_EQ(LanguageText(server_.language.lines, "missing"), "");
}

TEST_F(LanguageTest, ListLanguagesNamesEveryLanguageFile) {
  Write("english", kEnglish);
  Write("deutsch", "[Webserv]\n");
  std::ofstream(dir_ / "Language" / "notes.txt") << "x";
  // The names are appended to what the list already holds, so "kept" stays in front and sorting
  // starts after it.
  std::vector<std::string> names{"kept"};
  ListLanguages(programDir_, names);
  std::sort(names.begin() + 1, names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"kept", "deutsch", "english"}));
}

TEST_F(LanguageTest, ViewerPropertiesOverrideTextsAndAreEscaped) {
  Write("english", "[Webserv]\nlngTimer=Timers\nlngA=A-en\n");
  server_.settings.Language = LoadLanguage(server_.language, programDir_, "english");
  testsupport::FakeViewer fake;
  // Properties are separated by semicolons. b has no value and "=3" has no name; neither may
  // disturb the entries after it. lngTimer exists in both sources, and the viewer's value wins.
  fake.properties = "a=1;b=;=3;lngTimer=X<y>";
  viewer::ViewerSession::Attach(&fake);
  EXPECT_EQ(Apply({"a", "b", "lngTimer", "lngA"}), "1||X&lt;y&gt;|A-en");

  // A failing viewer does not fail the page: lngTimer falls back to the text from the file, a
  // becomes empty, and the session is no longer connected afterwards.
  fake.failAll = true;
  EXPECT_EQ(Apply({"a", "lngTimer", "lngA"}), "|Timers|A-en");
  EXPECT_FALSE(viewer::ViewerSession::Connected());
}

}  // namespace
