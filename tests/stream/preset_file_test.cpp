/*
 * Checks how stream presets travel between memory and the numbered [Preset.N] sections of an INI
 * file. Loading is tested for its fallbacks, name rules and range checks, saving for what it
 * replaces and what it leaves alone. Most cases write a small file into a temporary folder, call
 * LoadPresets or SavePresets on it, and compare the presets or reopen the file with IniFile to see
 * what was stored.
 */
#include "portico/stream/preset_file.h"

#include <gtest/gtest.h>

#include "platform/ini_file.h"
#include "portico/stream/stream_choices.h"
#include "temp_folder.h"

using portico::StreamPreset;
using portico::StreamPresets;
using portico::stream::LoadPresets;
using portico::stream::SavePresets;
using testing_support::ReadWholeFile;
using testing_support::TempFolder;
using testing_support::WriteWholeFile;

namespace {

std::vector<std::string> Names(const StreamPresets& presets) {
  std::vector<std::string> names;
  for (const StreamPreset& p : presets) names.push_back(p.Name);
  return names;
}

// A file that cannot be found is no error for loading. The codec and rate fields of "LAN VLC" are
// filled in although both its switches are off, so switching one on later gives usable values at
// once.
TEST(PresetFile, MissingFileGivesBuiltInPresets) {
  StreamPresets presets = LoadPresets("/nonexistent/webstreaming.ini");
  // An ASSERT, because the lines below index into the list and must not run on a shorter one.
  ASSERT_EQ(Names(presets), (std::vector<std::string>{"LAN VLC", "LAN WMP", "Browser"}));

  const StreamPreset& vlc = presets[0];
  EXPECT_EQ(vlc.Muxer, 0);
  EXPECT_FALSE(vlc.UseVideo);
  EXPECT_EQ(vlc.VCodec, 1);
  EXPECT_EQ(vlc.VRate, 1024);
  EXPECT_EQ(vlc.VSize, "1.00");
  EXPECT_FALSE(vlc.UseAudio);
  EXPECT_EQ(vlc.ACodec, 1);
  EXPECT_EQ(vlc.ARate, 128);
  EXPECT_EQ(vlc.AChannels, 2);

  const StreamPreset& wmp = presets[1];
  EXPECT_EQ(wmp.Muxer, 3);
  EXPECT_TRUE(wmp.UseVideo);
  EXPECT_EQ(wmp.VCodec, 4);
  EXPECT_TRUE(wmp.UseAudio);
  EXPECT_EQ(wmp.ACodec, 2);

  EXPECT_TRUE(portico::stream::PlaysInBrowser(presets[2]));
  EXPECT_FALSE(portico::stream::PlaysInBrowser(vlc));
  EXPECT_FALSE(portico::stream::PlaysInBrowser(wmp));
}

// Reading goes up from section 0 and stops at the first missing number, while a section that
// exists but has no usable name is only passed over. The built-in presets step in when nothing at
// all was accepted.
TEST(PresetFile, NamesDecideWhichPresetsAreRead) {
  struct Case {
    const char* name;
    const char* file;
    std::vector<std::string> expected;
  } cases[] = {
      {"same name in another case is skipped", "[Preset.0]\nName=LAN\n[Preset.1]\nName=lan\n", {"LAN"}},
      {"preset without a name is skipped, the next one read",
       "[Preset.0]\nMuxer=1\n[Preset.1]\nName=X\n",
       {"X"}},
      {"a gap in the numbers ends the reading",
       "[Preset.0]\nName=A\n[Preset.1]\nName=B\n[Preset.3]\nName=D\n",
       {"A", "B"}},
      {"sections and keys in any case", "[PRESET.0]\nname=A\n[preset.1]\nNAME=B\n", {"A", "B"}},
      {"only skipped presets: the built-in ones", "[Preset.0]\nName=\n", {"LAN VLC", "LAN WMP", "Browser"}},
      {"no preset section at all", "[Main]\nPort=4000\n", {"LAN VLC", "LAN WMP", "Browser"}},
  };
  for (const Case& c : cases) {
    TempFolder tmp;
    // Each case has its own folder, so no file of an earlier case can be read by mistake.
    WriteWholeFile(tmp / "webstreaming.ini", c.file);
    EXPECT_EQ(Names(LoadPresets(tmp / "webstreaming.ini")), c.expected) << c.name;
  }
}

TEST(PresetFile, ValuesReadWithDefaultsAndTableChecks) {
  TempFolder tmp;
  // Section 0 has only a name and shows the defaults, section 1 mixes unreadable text with the
  // highest valid indexes, section 2 lies one step outside the tables, and section 3 lies 256
  // higher: 259 is 256 + 3 and 260 is 256 + 4.
  WriteWholeFile(tmp / "webstreaming.ini",
                 "[Preset.0]\nName=Defaults\n"
                 "[Preset.1]\nName=Odd\nUseVideo=yes\nUseAudio=2\nVRate=12x\nARate=64\nAChannels=6\nVSize=0.50\n"
                 "Muxer=3\nVCodec=6\nACodec=4\n"
                 "[Preset.2]\nName=Outside\nMuxer=4\nVCodec=7\nACodec=-1\n"
                 "[Preset.3]\nName=Wrapping\nMuxer=259\nVCodec=256\nACodec=260\n");
  StreamPresets p = LoadPresets(tmp / "webstreaming.ini");
  ASSERT_EQ(p.size(), 4u);

  EXPECT_EQ(p[0].Muxer, 0);
  EXPECT_FALSE(p[0].UseVideo);
  // An absent rate reads as 0, not as the 1024 that the built-in "LAN VLC" carries.
  EXPECT_EQ(p[0].VRate, 0);
  EXPECT_EQ(p[0].VSize, "1.00");
  EXPECT_EQ(p[0].ARate, 128);
  EXPECT_EQ(p[0].AChannels, 2);

  EXPECT_FALSE(p[1].UseVideo);  // "yes" is no integer
  EXPECT_TRUE(p[1].UseAudio);   // any non-zero integer
  // "12x" is refused as a whole; the leading 12 is not used.
  EXPECT_EQ(p[1].VRate, 0);
  EXPECT_EQ(p[1].ARate, 64);
  EXPECT_EQ(p[1].AChannels, 6);
  EXPECT_EQ(p[1].VSize, "0.50");
  EXPECT_EQ(p[1].Muxer, 3);  // the last entry of each table is still inside it
  EXPECT_EQ(p[1].VCodec, 6);
  EXPECT_EQ(p[1].ACodec, 4);

  // Outside its table an index keeps the default rather than pointing past the table, also
  // when its low 8 bits would land inside.
  for (const StreamPreset& q : {p[2], p[3]}) {
    EXPECT_EQ(q.Muxer, 0) << q.Name;
    EXPECT_EQ(q.VCodec, 0) << q.Name;
    EXPECT_EQ(q.ACodec, 0) << q.Name;
  }
}

// Starts with five preset sections and saves two, so a leftover section would show up as an extra
// preset at the next load.
TEST(PresetFile, SaveReplacesPresetSectionsAndKeepsTheRest) {
  TempFolder tmp;
  const auto path = tmp / "webstreaming.ini";
  WriteWholeFile(path,
                 "; kept\n[Main]\nPlayer=WMP\nPort=4000\nInternal=0\n"
                 "[Preset.0]\nName=A\n[Preset.1]\nName=B\nExtra=1\n[Preset.2]\nName=C\n[Preset.3]\nName=D\n"
                 "[Preset.4]\nName=E\n[Other]\nKey=Value\n");
  StreamPresets two = portico::stream::BuiltInPresets();
  two.resize(2);
  two[1].Name = "Second";
  two[1].VSize = "0.25";
  SavePresets(path, two);

  // Opened after the save, so the checks see what is in the file and not what the test holds in
  // memory.
  platform::IniFile file(path);
  EXPECT_EQ(file.ReadString("Main", "Player", ""), "WMP");
  EXPECT_EQ(file.ReadInteger("Main", "Port", 0), 4000);
  EXPECT_EQ(file.ReadString("Other", "Key", ""), "Value");
  for (const char* gone : {"Preset.2", "Preset.3", "Preset.4"}) EXPECT_FALSE(file.SectionExists(gone)) << gone;
  EXPECT_FALSE(file.ValueExists("Preset.1", "Extra"));  // a saved preset holds exactly its keys
  // The comparison covers the order of the keys as well as their names.
  EXPECT_EQ(file.ReadSection("Preset.0"),
            (std::vector<std::string>{"Name", "Muxer", "UseVideo", "VCodec", "VRate", "VSize", "UseAudio", "ACodec",
                                      "ARate", "AChannels"}));
  // The comment line is no key of any section, so it is looked for in the raw text.
  EXPECT_NE(ReadWholeFile(path).find("; kept"), std::string::npos);

  StreamPresets back = LoadPresets(path);
  ASSERT_EQ(Names(back), (std::vector<std::string>{"LAN VLC", "Second"}));
  EXPECT_EQ(back[1].VSize, "0.25");
  EXPECT_TRUE(back[1].UseVideo);
  // Codec 4 and container 3 come from the built-in "LAN WMP" that was renamed to "Second"; nothing
  // of the old preset "B" is left.
  EXPECT_EQ(back[1].VCodec, 4);
  EXPECT_EQ(back[1].Muxer, 3);
}

// Section 0 has no name and is skipped, so "X" becomes the first preset loaded and moves from
// number 1 to number 0 when saved. Its Muxer of 1 proves that the whole entry moved, not just the
// name.
TEST(PresetFile, SavedPresetsRenumberFromZero) {
  TempFolder tmp;
  const auto path = tmp / "webstreaming.ini";
  WriteWholeFile(path, "[Preset.0]\nMuxer=2\n[Preset.1]\nName=X\nMuxer=1\n");
  SavePresets(path, LoadPresets(path));
  platform::IniFile file(path);
  EXPECT_EQ(file.ReadString("Preset.0", "Name", ""), "X");
  EXPECT_EQ(file.ReadInteger("Preset.0", "Muxer", -1), 1);
  EXPECT_FALSE(file.SectionExists("Preset.1"));
}

TEST(PresetFile, NameWithLineBreaksStaysOneLine) {
  TempFolder tmp;
  const auto path = tmp / "webstreaming.ini";
  StreamPresets presets = portico::stream::BuiltInPresets();
  // Written as it stands, this name would end its own line and open a [Main] section with a Port
  // key in it.
  presets[0].Name = "Evil\r\n[Main]\r\nPort=1";
  SavePresets(path, presets);
  platform::IniFile file(path);
  EXPECT_FALSE(file.SectionExists("Main"));
  EXPECT_EQ(LoadPresets(path).size(), presets.size());
}

// Unlike loading, saving must report a bad path, or the caller would believe that the presets were
// stored.
TEST(PresetFile, SaveIntoMissingFolderFailsLoudly) {
  EXPECT_THROW(SavePresets("/nonexistent/folder/webstreaming.ini", portico::stream::BuiltInPresets()),
               std::runtime_error);
}

}  // namespace
