/*
 * Exercises the INI reader and writer on real files and on a document in memory. One sample text
 * with deliberately odd lines serves both the reading rules and an edit whose result is compared
 * byte for byte, so whatever the edit did not touch must come out unchanged. Other tests cover
 * line endings, names that are refused and saves that cannot complete, where the path must still
 * hold what it held before. Changes to an IniFile reach the disk at Save, or at once with
 * write-through on.
 */
#include "platform/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/atomic_file.h"
#include "temp_folder.h"

using platform::IniDocument;
using platform::IniFile;
using testing_support::ReadWholeFile;
using testing_support::TempFolder;
using testing_support::WriteWholeFile;

namespace {

// Shared by the reading and the writing test: a line changed here has to be changed in the
// expected text of KeepsEverythingElseInPlace as well.
const char* const kSettings =
    "; written by hand\n"
    "[Users]\n"
    "User=admin\n"
    "\n"
    "[General]\n"
    "ShowTv=0\n"
    "UseFav=true\n"
    "Port = 8080 \n"
    "Showhours=12abc\n"
    "Root=\"/srv/web \"\n"
    "this line is garbage\n"
    "Port=9999\n"
    "\n"
    "[Channels]\n"
    "1=ARD\n"
    "\n"
    "[Form]\n"
    "Top=-20\n";

TEST(IniRead, ValuesFollowProfileRules) {
  IniFile ini("/nonexistent/s.ini");  // reads as empty
  EXPECT_EQ(ini.ReadString("General", "Port", "80"), "80");

  TempFolder tmp;
  WriteWholeFile(tmp / "s.ini", kSettings);
  IniFile f(tmp / "s.ini");
  EXPECT_FALSE(f.ReadBool("general", "SHOWTV", true));   // any case
  // Asked with both fallbacks, because one call alone could not tell a parsed value from the
  // fallback.
  EXPECT_FALSE(f.ReadBool("General", "UseFav", false));  // "true" is no integer
  EXPECT_TRUE(f.ReadBool("General", "UseFav", true));
  EXPECT_EQ(f.ReadString("General", "Port", ""), "8080");  // blanks trimmed, first key wins
  EXPECT_EQ(f.ReadInteger("General", "Port", 0), 8080);
  EXPECT_EQ(f.ReadInteger("General", "Showhours", 7), 7);  // trailing junk: fallback
  EXPECT_EQ(f.ReadString("General", "Root", ""), "/srv/web ");  // quotes keep inner blanks
  EXPECT_EQ(f.ReadInteger("Form", "Top", 0), -20);
  EXPECT_EQ(f.ReadString("General", "this line is garbage", "x"), "x");
  EXPECT_EQ(f.ReadString("Missing", "User", "d"), "d");
  // Port is listed once although it occurs twice, the line without an equals sign is left out, and
  // names keep the file's spelling and order.
  EXPECT_EQ(f.ReadSection("GENERAL"), (std::vector<std::string>{"ShowTv", "UseFav", "Port", "Showhours", "Root"}));
  EXPECT_TRUE(f.SectionExists("channels"));
  EXPECT_EQ(f.ReadSections(), (std::vector<std::string>{"Users", "General", "Channels", "Form"}));
}

TEST(IniRead, IntegerForms) {
  // The fallback is -1, so that result marks text that was refused. 2147483648 is one more than an
  // int32_t holds and must not wrap round.
  struct Case {
    const char* text;
    int32_t expected;
  } cases[] = {{"42", 42},         {"-7", -7},           {"+3", 3},  {" 5 ", 5}, {"", -1}, {"0x10", -1},
               {"1.5", -1},        {"2147483648", -1},   {"-", -1},  {"--1", -1}};
  TempFolder tmp;
  for (const Case& c : cases) {
    WriteWholeFile(tmp / "i.ini", std::string("[s]\nk=") + c.text + "\n");
    EXPECT_EQ(IniFile(tmp / "i.ini").ReadInteger("s", "k", -1), c.expected) << "value \"" << c.text << "\"";
  }
}

TEST(IniWrite, KeepsEverythingElseInPlace) {
  TempFolder tmp;
  WriteWholeFile(tmp / "s.ini", kSettings);
  IniFile f(tmp / "s.ini");
  f.WriteBool("GENERAL", "ShowTV", true);       // existing key, new spelling
  f.WriteString("Users", "Password", "$argon2id$x");  // new key in existing section
  f.WriteInteger("Extra", "Count", 3);          // new section at the end
  f.EraseSection("channels");
  f.Save();
  // ShowTV takes the new spelling but keeps its place, and Password goes in before the blank line
  // that ends its section. [Channels] disappears together with the blank line after it, and
  // [Extra] follows the last line directly.
  EXPECT_EQ(ReadWholeFile(tmp / "s.ini"),
            "; written by hand\n"
            "[Users]\n"
            "User=admin\n"
            "Password=$argon2id$x\n"
            "\n"
            "[General]\n"
            "ShowTV=1\n"
            "UseFav=true\n"
            "Port = 8080 \n"
            "Showhours=12abc\n"
            "Root=\"/srv/web \"\n"
            "this line is garbage\n"
            "Port=9999\n"
            "\n"
            "[Form]\n"
            "Top=-20\n"
            "[Extra]\n"
            "Count=3\n");
}

TEST(IniWrite, CrLfFileStaysCrLf) {
  // The text starts with a UTF-8 byte order mark, which must neither hide the section [a] nor get
  // lost on writing.
  IniDocument doc = IniDocument::Parse("\xEF\xBB\xBF[a]\r\nx=1\r\n");
  doc.SetValue("a", "y", "2");
  EXPECT_EQ(doc.Serialize(), "\xEF\xBB\xBF[a]\r\nx=1\r\ny=2\r\n");
}

TEST(IniWrite, ValueCannotInjectLines) {
  IniDocument doc;
  // Dropping CR and LF leaves a single line, in which the later bracket and equals sign are just
  // part of the value.
  doc.SetValue("Users", "User", "evil\r\n[Users]\nPassword=");
  EXPECT_EQ(doc.Serialize(), "[Users]\nUser=evil[Users]Password=\n");
  EXPECT_EQ(doc.Value("Users", "Password"), std::nullopt);
}

TEST(IniWrite, RejectsNamesTheFormatCannotHold) {
  IniDocument doc;
  for (const char* key : {"", "a=b", "a\nb", ";c", "[d", " e"})
    EXPECT_THROW(doc.SetValue("s", key, "v"), platform::IniFormatError) << "key \"" << key << "\"";
  for (const char* section : {"", "a]b", "a\nb"})
    EXPECT_THROW(doc.SetValue(section, "k", "v"), platform::IniFormatError) << "section \"" << section << "\"";
  // A refused name leaves nothing behind, not even an empty [s] section.
  EXPECT_EQ(doc.Serialize(), "");
}

TEST(IniWrite, WriteThroughSavesAtOnceAndNamesFileOnFailure) {
  TempFolder tmp;
  IniFile f(tmp / "w.ini");
  f.SetWriteThrough(true);
  f.WriteString("S", "k", "v");
  EXPECT_EQ(ReadWholeFile(tmp / "w.ini"), "[S]\nk=v\n");

  // Of the 16 bytes, "[S]\nk=" takes six, which leaves ten for the value.
  testing_support::FileSizeLimit limit(16);  // the next save cannot be written whole
  try {
    f.WriteString("S", "k", "a value longer than the limit");
    FAIL() << "oversized write succeeded";
  } catch (const platform::FileWriteError& e) {
    EXPECT_NE(std::string(e.what()).find((tmp / "w.ini").string()), std::string::npos) << e.what();
  }
  EXPECT_EQ(ReadWholeFile(tmp / "w.ini"), "[S]\nk=v\n");
}

TEST(IniRead, SomethingElseInTheFilesPlaceIsNeitherReadNorReplaced) {
  TempFolder tmp;
  ASSERT_EQ(::mkfifo((tmp / "fifo.ini").c_str(), 0600), 0);
  IniFile fifo(tmp / "fifo.ini");  // must not wait for a writer
  EXPECT_EQ(fifo.ReadString("S", "k", "d"), "d");
  fifo.WriteString("S", "k", "v");
  // The refusal comes at Save and not at WriteString. Renaming a new file over the path would have
  // replaced the FIFO, which the next check rules out.
  EXPECT_THROW(fifo.Save(), platform::FileWriteError);
  EXPECT_TRUE(std::filesystem::is_fifo(tmp / "fifo.ini"));
}

}  // namespace
