/*
 * Tests platform helpers against the real system: locks, child processes, sockets and network
 * addresses. Tests that touch the runtime or config folder first point its environment variable
 * into a TempFolder, so the user's own entries stay out of it. Detached children report through
 * files, for which WaitForFile polls. The viewer test joins several helpers: a live socket listed
 * as a running object shows that the viewer runs, and the class registration says which program to
 * start.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>

#include <algorithm>
#include <sstream>
#include <thread>

#include "platform/class_registry.h"
#include "platform/named_mutex.h"
#include "platform/own_addresses.h"
#include "platform/process_start.h"
#include "platform/running_objects.h"
#include "platform/unix_socket.h"
#include "platform/viewer_presence.h"
#include "temp_folder.h"

using namespace platform;
using namespace std::chrono_literals;
using testing_support::ReadWholeFile;
using testing_support::ScopedEnv;
using testing_support::TempFolder;
using testing_support::WriteWholeFile;

namespace {

// Polls for about two seconds (200 times 10 ms). If the file never comes, the read gives an empty
// string and the caller's comparison fails. The pause afterwards matters for a writer that creates
// the file before filling it, as the shell redirection in the viewer test does.
std::string WaitForFile(const std::filesystem::path& p) {
  for (int i = 0; i < 200 && !std::filesystem::exists(p); ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(50ms);  // let the writer finish
  return ReadWholeFile(p);
}

TEST(NamedMutexes, OnlyOneHolderAtATime) {
  TempFolder tmp;
  ScopedEnv runtime("TELARION_RUNTIME_DIR", (tmp / "run").string());
  auto first = NamedMutex::TryAcquire("PORTICO");
  ASSERT_TRUE(first);
  EXPECT_FALSE(NamedMutex::TryAcquire("portico2") == std::nullopt);  // other names are free
  // The holder is this same process, so the lock has to keep out a second holder even without
  // another process.
  EXPECT_EQ(NamedMutex::TryAcquire("PORTICO"), std::nullopt);
  // Dropping the holder is what frees the name.
  first.reset();
  EXPECT_TRUE(NamedMutex::TryAcquire("PORTICO"));
  EXPECT_TRUE(NamedMutex::TryAcquire("../escape"));
  // This is where "../escape" would end up if it were appended as it stands to a folder directly
  // below run.
  EXPECT_FALSE(std::filesystem::exists(tmp / "run/escape"));
}

TEST(ProcessStart, ChildRunsDetachedWithoutOurDescriptors) {
  TempFolder tmp;
  // A descriptor without close-on-exec, at a number the shell does not use for itself.
  const int leaked = 57;
  ASSERT_EQ(::dup2(STDERR_FILENO, leaked), leaked);
  auto out = tmp / "child.txt";
  // Reports its session id against its pid, and the descriptors it holds.
  std::string script = "echo $(cut -d' ' -f6 /proc/$$/stat) $$ > " + out.string() + ".tmp; ls /proc/$$/fd >> " +
                       out.string() + ".tmp; mv " + out.string() + ".tmp " + out.string();
  // The script writes to a .tmp name and renames it last, so WaitForFile cannot see half a report.
  // Field 6 of /proc/<pid>/stat is the session id, and $$ is the shell's own pid.
  ASSERT_TRUE(StartDetached("/bin/sh", {"-c", script}));
  ::close(leaked);
  std::string report = WaitForFile(out);
  std::istringstream in(report);
  std::string sid, pid;
  in >> sid >> pid;
  EXPECT_EQ(sid, pid) << "child is not the leader of a new session";
  std::vector<std::string> fds;
  for (std::string fd; in >> fd;) fds.push_back(fd);
  for (const char* standard : {"0", "1", "2"})
    EXPECT_NE(std::find(fds.begin(), fds.end(), standard), fds.end()) << "no fd " << standard << ": " << report;
  EXPECT_EQ(std::find(fds.begin(), fds.end(), std::to_string(leaked)), fds.end()) << "inherited: " << report;
  EXPECT_FALSE(StartDetached("/nonexistent/program", {}));
  EXPECT_FALSE(StartDetached("", {}));
}

TEST(ProcessStart, ArgumentTextSplitsAtBlanks) {
  EXPECT_EQ(SplitArguments("  --fixtures  /srv/a\tb "), (std::vector<std::string>{"--fixtures", "/srv/a", "b"}));
  EXPECT_TRUE(SplitArguments(" \t ").empty());
}

// A class id of the tests' own: platform knows no viewer, it is told which class to look for.
constexpr std::string_view kViewerClassId = "{7C3E5B1A-4D2F-4A8E-9B61-2F0D8C4E1A53}";
// Has to hold the same id as kViewerClassId, since the test registers this name and then looks for
// the class.
constexpr std::string_view kViewerDisplayName = "!{7C3E5B1A-4D2F-4A8E-9B61-2F0D8C4E1A53}";

TEST(ViewerPresence, FoundThroughRunningObjectsAndClassRegistration) {
  TempFolder tmp;
  ScopedEnv runtime("TELARION_RUNTIME_DIR", (tmp / "run").string());
  ScopedEnv config("XDG_CONFIG_HOME", (tmp / "config").string());
  EXPECT_FALSE(ViewerIsRunning(kViewerClassId));
  EXPECT_EQ(ViewerProgramFile(kViewerClassId), "");

  // Nobody accepts on this socket: listening is enough for the viewer to count as running.
  UniqueFd listener = ListenUnix(tmp / "viewer.sock");
  // A live object under another id must not pass for the viewer.
  RegisterRunningObject("!{00000000-0000-0000-0000-000000000000}", tmp / "viewer.sock");
  EXPECT_FALSE(ViewerIsRunning(kViewerClassId));
  RegisterRunningObject(kViewerDisplayName, tmp / "viewer.sock");
  EXPECT_TRUE(ViewerIsRunning(kViewerClassId));
  listener.Reset();
  // The table entry was never withdrawn, so the answer has to come from the socket being dead.
  EXPECT_FALSE(ViewerIsRunning(kViewerClassId));

  // The registered program, started with a blank-separated argument text.
  auto program = tmp / "viewer.sh";
  // Prints each argument followed by "|", which shows where the text was split: the two blanks
  // after --fixtures must not make an empty argument.
  WriteWholeFile(program, "#!/bin/sh\nprintf '%s|' \"$@\" > " + (tmp / "args").string() + "\n");
  ::chmod(program.c_str(), 0755);
  WriteClassServer(kViewerClassId, program.string());
  EXPECT_EQ(ViewerProgramFile(kViewerClassId), program.string());
  ASSERT_TRUE(StartProgram(ViewerProgramFile(kViewerClassId), "--fixtures  /srv/f -x"));
  EXPECT_EQ(WaitForFile(tmp / "args"), "--fixtures|/srv/f|-x|");
}

// "}{A}" shows that the closing brace is looked for after the opening one; without a complete pair
// the result is empty.
TEST(ViewerPresence, BracedPartOfDisplayNames) {
  struct Case {
    const char* name;
    const char* braced;
  } cases[] = {{"!{ABC}", "{ABC}"}, {"{ABC}x", "{ABC}"}, {"!{ABC", ""}, {"}{A}", "{A}"}, {"plain", ""}};
  for (const Case& c : cases) EXPECT_EQ(BracedPart(c.name), c.braced) << c.name;
}

TEST(OwnAddresses, LoopbackOnlyWhenAsked) {
  auto all = OwnIPv4Addresses(true);
  EXPECT_NE(std::find(all.begin(), all.end(), "127.0.0.1"), all.end());
  auto own = OwnIPv4Addresses();
  EXPECT_EQ(std::find(own.begin(), own.end(), "127.0.0.1"), own.end());
  EXPECT_EQ(own.size() + 1, all.size());
}

}  // namespace
