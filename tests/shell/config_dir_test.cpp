/*
 * Checks where settings files are looked for and created, on real files in a temporary folder. The
 * first tests turn UserMode.ini into startup values. The fixture tests skip that step: Use stores
 * a mode and a root with SetStartup, and ConfigDir and ConfigFilePath then answer from that shared
 * state and two environment variables, creating and seeding folders on the way. TearDown clears
 * the state for the next test. The last test covers the plain file copy.
 */
#include "portico/shell/config_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "shell_test_support.h"

namespace {
using shelltest::ReadText;
using shelltest::ScopedEnv;
using shelltest::TempFolder;
using shelltest::WriteText;
namespace fs = std::filesystem;

// Returns the permission bits with setuid, setgid and sticky, without the file type. The zeroed
// struct makes a path that stat cannot read come out as 0.
mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

struct ModeCase {
  const char* where;  // "beside", "parent" or "both"
  const char* text;
  int mode;
  const char* root;
};

TEST(StartupValues, UserModeFileRules) {
  const ModeCase cases[] = {
      {"none", "", 0, ""},
      {"beside", "[Mode]\nUserMode=1\nRoot=A\\B\n", 1, "A/B/"},
      {"beside", "[mode]\nusermode=2\nroot=Shared/\n", 2, "Shared/"},
      {"parent", "[Mode]\nUserMode=1\nRoot=Up\n", 1, "Up/"},
      {"beside", "[Mode]\nUserMode=2\nRoot=\n", 0, ""},
      {"beside", "[Mode]\nUserMode=3\nRoot=X\n", 0, ""},
      {"beside", "[Mode]\nUserMode=one\nRoot=X\n", 0, ""},
      {"beside", "garbage\n\x01\x02[[[\n=\n", 0, ""},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.text);
    TempFolder tmp;
    fs::path prog = tmp.path() / "inst" / "portico";
    WriteText(prog, "");
    if (std::string(c.where) == "beside") WriteText(tmp.path() / "inst" / "UserMode.ini", c.text);
    if (std::string(c.where) == "parent") WriteText(tmp.path() / "UserMode.ini", c.text);
    portico::StartupValues v = portico::ReadStartupValues(prog.string());
    // ProgramDir ends in a slash, and so does a usable root: A\B becomes A/B/, while Shared/ gains
    // no second one. The rows with an empty Root, with mode 3 or with a word for the number fall
    // back to mode 0 and no root.
    EXPECT_EQ(v.ProgramDir, (tmp.path() / "inst").string() + "/");
    EXPECT_EQ(v.ProgramName, "portico");
    EXPECT_EQ(v.UserMode, c.mode);
    EXPECT_EQ(v.UserModeRoot, c.root);
  }
}

TEST(StartupValues, FileBesideProgramWinsOverParent) {
  TempFolder tmp;
  fs::path prog = tmp.path() / "inst" / "portico";
  WriteText(prog, "");
  WriteText(tmp.path() / "inst" / "UserMode.ini", "[Mode]\nUserMode=0\n");
  WriteText(tmp.path() / "UserMode.ini", "[Mode]\nUserMode=1\nRoot=X\n");
  // The file beside the program settles the matter even when it says 0; the parent's UserMode=1 is
  // not used instead.
  EXPECT_EQ(portico::ReadStartupValues(prog.string()).UserMode, 0);
}

class ConfigDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    programDir = tmp.dir() + "prog/";
    fs::create_directories(programDir);
    fs::create_directories(tmp.dir() + "all");
    WriteText(programDir + "portico.ini", "[General]\nPort=8123\n");
  }
  void TearDown() override { portico::SetStartup({}); }
  // Sets the mode without any UserMode.ini. The root has to be given in its finished form, with
  // forward slashes and a closing slash.
  void Use(int mode, const std::string& root) {
    portico::StartupValues v;
    v.ProgramDir = programDir;
    v.ProgramName = "portico";
    v.UserMode = mode;
    v.UserModeRoot = root;
    portico::SetStartup(v);
  }

  TempFolder tmp;
  std::string programDir;
  // Members are initialised in the order they are declared, and both variables read tmp.dir(), so
  // tmp has to stay above them.
  ScopedEnv xdg{"XDG_CONFIG_HOME", tmp.dir() + "user"};
  ScopedEnv allUsers{"TELARION_SHARED_DATA_DIR", tmp.dir() + "all"};
};

TEST_F(ConfigDirTest, ModeZeroIsTheProgramFolder) {
  Use(0, "");
  EXPECT_EQ(portico::ConfigDir(), programDir);
  EXPECT_EQ(portico::ConfigFilePath("portico.ini", true), programDir + "portico.ini");
}

TEST_F(ConfigDirTest, PerUserFolderIsCreatedSeededAndThenKept) {
  Use(1, "A/B/");
  const std::string dir = tmp.dir() + "user/A/B/";
  std::string path = portico::ConfigFilePath("portico.ini", true);
  EXPECT_EQ(path, dir + "portico.ini");
  EXPECT_EQ(ReadText(path), "[General]\nPort=8123\n");

  // From now on the copy is the file: a later call must not seed it again.
  WriteText(path, "[General]\nPort=9000\n");
  EXPECT_EQ(portico::ConfigFilePath("portico.ini", true), path);
  EXPECT_EQ(ReadText(path), "[General]\nPort=9000\n");
}

TEST_F(ConfigDirTest, CopyOffCreatesSubFoldersButCopiesNothing) {
  Use(1, "C/");
  WriteText(programDir + "sub/x.ini", "x");
  EXPECT_EQ(portico::ConfigFilePath("sub/x.ini", false), tmp.dir() + "user/C/sub/x.ini");
  EXPECT_TRUE(fs::is_directory(tmp.dir() + "user/C/sub"));
  EXPECT_FALSE(fs::exists(tmp.dir() + "user/C/sub/x.ini"));
}

TEST_F(ConfigDirTest, WildcardsCopyMatchingPlainFilesOnly) {
  Use(1, "W/");
  WriteText(programDir + "presets/a.ini", "a");
  WriteText(programDir + "presets/b.ini", "b");
  WriteText(programDir + "presets/.hidden.ini", "h");
  WriteText(programDir + "presets/c.txt", "c");
  fs::create_directories(programDir + "presets/folder.ini");
  // The pattern itself comes back, moved to the user folder; the files it matches are copied as a
  // side effect.
  EXPECT_EQ(portico::ConfigFilePath("presets/*.ini", true), tmp.dir() + "user/W/presets/*.ini");
  const std::string d = tmp.dir() + "user/W/presets/";
  EXPECT_EQ(ReadText(d + "a.ini"), "a");
  EXPECT_EQ(ReadText(d + "b.ini"), "b");
  EXPECT_FALSE(fs::exists(d + ".hidden.ini"));
  EXPECT_FALSE(fs::exists(d + "c.txt"));
  EXPECT_FALSE(fs::exists(d + "folder.ini"));
}

TEST_F(ConfigDirTest, AllUsersFolderIsGroupSharedAndNeverWorldWritable) {
  ::umask(0);  // even a permissive umask must not open the folder or its files to others
  Use(2, "New/Inner/");
  std::string path = portico::ConfigFilePath("portico.ini", true);
  ::umask(022);
  EXPECT_EQ(path, tmp.dir() + "all/New/Inner/portico.ini");
  // 02770 is setgid plus full access for owner and group and none for others; on Linux the setgid
  // bit hands the folder's group to what is created inside.
  EXPECT_EQ(ModeOf(tmp.dir() + "all/New"), 02770u);
  EXPECT_EQ(ModeOf(path) & S_IWOTH, 0u);
  EXPECT_EQ(ModeOf(tmp.dir() + "all/New/Inner") & S_IWOTH, 0u);
}

TEST_F(ConfigDirTest, AllUsersExistingFirstPieceKeepsDefaultModes) {
  fs::create_directories(tmp.dir() + "all/Old");
  fs::permissions(tmp.dir() + "all/Old", fs::perms(0755));
  Use(2, "Old/Inner/");
  EXPECT_EQ(portico::ConfigDir(), tmp.dir() + "all/Old/Inner/");
  EXPECT_EQ(ModeOf(tmp.dir() + "all/Old"), 0755u);
  // Inner is new, but the first piece, Old, was there before, so Inner gets neither the setgid bit
  // nor write access for others.
  EXPECT_EQ(ModeOf(tmp.dir() + "all/Old/Inner") & (S_ISGID | S_IWOTH), 0u);
}

TEST_F(ConfigDirTest, UnusableFolderFallsBackToTheProgramFolder) {
  // A plain file where the folder should go makes creation fail, even for root.
  WriteText(tmp.dir() + "user/Blocked", "not a folder");
  Use(1, "Blocked/Inner/");
  EXPECT_EQ(portico::ConfigDir(), programDir);
  EXPECT_EQ(portico::ConfigFilePath("portico.ini", true), programDir + "portico.ini");
}

TEST_F(ConfigDirTest, MissingSystemFolderFallsBackToTheProgramFolder) {
  ScopedEnv missing{"TELARION_SHARED_DATA_DIR", tmp.dir() + "missing"};
  Use(2, "X/");
  EXPECT_EQ(portico::ConfigDir(), programDir);
}

TEST_F(ConfigDirTest, FailedCopyUsesTheProgramFolder) {
  Use(1, "F/");
  // The seed cannot be written where a folder of its name already stands.
  fs::create_directories(tmp.dir() + "user/F/portico.ini");
  EXPECT_EQ(portico::ConfigFilePath("portico.ini", true), programDir + "portico.ini");
}

TEST(CopyWholeFile, CopiesEveryByteAndRefusesBadArguments) {
  TempFolder tmp;
  std::string big;
  // 7 is odd, so i * 7 modulo 256 runs through all 256 byte values, zero and newline included, and
  // 10000 bytes repeat them about 39 times.
  for (int i = 0; i < 10000; ++i) big += static_cast<char>(i * 7);
  WriteText(tmp.path() / "src", big);
  EXPECT_TRUE(portico::CopyWholeFile(tmp.dir() + "src", tmp.dir() + "dst"));
  EXPECT_EQ(ReadText(tmp.path() / "dst"), big);

  // Source and target are the same file, which opening for writing would empty before it was read.
  EXPECT_FALSE(portico::CopyWholeFile(tmp.dir() + "src", tmp.dir() + "src"));
  WriteText(tmp.path() / "old", "keep me");
  // The source has to be found missing before the target is touched, or the old content would be
  // lost.
  EXPECT_FALSE(portico::CopyWholeFile(tmp.dir() + "missing", tmp.dir() + "old"));
  EXPECT_EQ(ReadText(tmp.path() / "old"), "keep me");
  EXPECT_FALSE(portico::CopyWholeFile(tmp.dir() + "src", tmp.dir() + "no/such/folder/dst"));
}

}  // namespace
