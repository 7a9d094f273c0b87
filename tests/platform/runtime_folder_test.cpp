/*
 * Checks how the runtime folder is chosen and kept private, then what works with files in such
 * folders: atomic replacement, the table of running objects and the class registry. Where a folder
 * comes from the environment, the test redirects it before the first call. Results are checked on
 * disk too, by mode bits and by counting directory entries. An entry in the running object table
 * names a socket and counts just as long as something listens there.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "platform/atomic_file.h"
#include "platform/class_registry.h"
#include "platform/runtime_dir.h"
#include "platform/running_objects.h"
#include "platform/unix_socket.h"
#include "temp_folder.h"

using namespace platform;
using testing_support::ReadWholeFile;
using testing_support::ScopedEnv;
using testing_support::TempFolder;
using testing_support::WriteWholeFile;

namespace {

// Uses lstat, so a symlink would show its own mode and not its target's. A path that does not
// exist gives 0, as st starts out zeroed.
mode_t ModeOf(const std::filesystem::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(RuntimeFolder, ChosenFromEnvironmentAndMadePrivate) {
  TempFolder tmp;
  {
    // Neither a nor b exists yet, so RuntimeDir has to create both levels.
    ScopedEnv explicitDir("TELARION_RUNTIME_DIR", (tmp / "a/b").string());
    EXPECT_EQ(RuntimeDir(), tmp / "a/b");
    EXPECT_EQ(ModeOf(tmp / "a/b"), 0700u);
  }
  {
    ScopedEnv noExplicit("TELARION_RUNTIME_DIR", "");
    // With no explicit folder, the choice falls to "telarion" below XDG_RUNTIME_DIR.
    ScopedEnv xdg("XDG_RUNTIME_DIR", tmp.Path().string());
    std::filesystem::create_directory(tmp / "telarion");
    ::chmod((tmp / "telarion").c_str(), 0755);
    EXPECT_EQ(RuntimeDir(), tmp / "telarion");
    EXPECT_EQ(ModeOf(tmp / "telarion"), 0700u);  // loosened folder tightened again
    EXPECT_EQ(RuntimeSubdir("rot"), tmp / "telarion/rot");
    EXPECT_EQ(ModeOf(tmp / "telarion/rot"), 0700u);
  }
}

TEST(RuntimeFolder, RefusesWhatIsNoPrivateFolder) {
  TempFolder tmp;
  WriteWholeFile(tmp / "file", "x");
  std::filesystem::create_directory(tmp / "real");
  std::filesystem::create_directory_symlink(tmp / "real", tmp / "link");
  // The link leads to a real folder of the same user and is refused all the same, so the check has
  // to look at the link itself.
  for (const char* name : {"file", "link"}) {
    ScopedEnv dir("TELARION_RUNTIME_DIR", (tmp / name).string());
    EXPECT_THROW(RuntimeDir(), RuntimeDirError) << name;
  }
  // A folder of another user: as root, hand one over; otherwise "/" belongs to root.
  std::filesystem::path foreign = "/";
  // Root owns "/", so for root that folder would not be foreign; giving a folder away, in turn,
  // takes root's rights.
  if (::geteuid() == 0) {
    foreign = tmp / "foreign";
    std::filesystem::create_directory(foreign);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  }
  ScopedEnv dir("TELARION_RUNTIME_DIR", foreign.string());
  EXPECT_THROW(RuntimeDir(), RuntimeDirError);
}

TEST(AtomicFile, ReplacesContentsKeepsModeAndLeavesNoTemporaries) {
  TempFolder tmp;
  WriteWholeFile(tmp / "f.txt", "old contents");
  ::chmod((tmp / "f.txt").c_str(), 0640);
  WriteFileAtomically(tmp / "f.txt", "new");
  EXPECT_EQ(ReadWholeFile(tmp / "f.txt"), "new");
  // A replacement by way of a new file loses the old mode unless it is carried over.
  EXPECT_EQ(ModeOf(tmp / "f.txt"), 0640u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.Path()), {}), 1);
  EXPECT_THROW(WriteFileAtomically(tmp / "missing/f.txt", "x"), FileWriteError);
  {
    testing_support::FileSizeLimit limit(8);
    // 23 bytes against a limit of 8: the write fails part way, and neither f.txt nor the number of
    // entries may show it.
    EXPECT_THROW(WriteFileAtomically(tmp / "f.txt", "longer than eight bytes"), FileWriteError);
  }
  EXPECT_EQ(ReadWholeFile(tmp / "f.txt"), "new");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.Path()), {}), 1);
}

// tmp has to be declared before runtime, whose initialiser uses it. Destruction runs the other
// way, so the variable is restored before the folder is deleted.
class RunningObjects : public ::testing::Test {
 protected:
  TempFolder tmp;
  ScopedEnv runtime{"TELARION_RUNTIME_DIR", (tmp / "run").string()};
};

TEST_F(RunningObjects, LiveEntryIsFoundDeadOneIsAbsentAndRemoved) {
  const std::string name = "!{11111111-2222-3333-4444-555555555555}";
  const auto socketPath = tmp / "obj.sock";
  EXPECT_EQ(LookupRunningObject(name), std::nullopt);

  auto listener = std::make_unique<UniqueFd>(ListenUnix(socketPath));
  RegisterRunningObject(name, socketPath);
  RegisterRunningObject("odd/../name", socketPath);  // stays inside the table
  EXPECT_EQ(LookupRunningObject(name), socketPath);
  auto names = RunningObjectNames();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{name, "odd/../name"}));
  // Both entries lie directly in rot, so the slashes in the second name have made no subfolders.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp / "run/rot"), {}), 2);

  listener.reset();  // the serving process is gone; its socket file remains
  EXPECT_EQ(LookupRunningObject(name), std::nullopt);
  EXPECT_TRUE(RunningObjectNames().empty());
  // Nothing here unregisters: the lookup and the listing above have cleared away both dead entries
  // themselves.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp / "run/rot"), {}), 0);
}

TEST_F(RunningObjects, RegistrationRevokesOnDestruction) {
  UniqueFd listener = ListenUnix(tmp / "obj.sock");
  {
    RunningObjectRegistration reg("!{A}", tmp / "obj.sock");
    EXPECT_TRUE(LookupRunningObject("!{A}"));
  }
  // The listener is still open, so the entry is gone because of the destructor and not because its
  // socket died.
  EXPECT_FALSE(LookupRunningObject("!{A}"));
}

TEST(ClassRegistry, WritesAndReadsServerPerClass) {
  TempFolder tmp;
  ScopedEnv config("XDG_CONFIG_HOME", tmp.Path().string());
  EXPECT_EQ(ReadClassServer("{A}"), "");
  WriteClassServer("{A}", "/opt/viewer/telarion-sim --flag");
  WriteClassServer("{B}", "/b");
  // Overwrites the entry of {A}, so the command with --flag is gone, while {B} stays as it was.
  WriteClassServer("{a}", "/opt/viewer/telarion-sim");  // class ids match without regard to case
  EXPECT_EQ(ReadClassServer("{A}"), "/opt/viewer/telarion-sim");
  EXPECT_EQ(ReadClassServer("{B}"), "/b");
  EXPECT_EQ(ClassRegistryFile(), tmp / "telarion/classes.ini");
}

}  // namespace
