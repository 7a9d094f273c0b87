/*
 * Tests messages between windows that can be reached by handle through sockets in the runtime
 * folder. A window's handler returns the answer, and it runs either on the window's own thread
 * after StartThread or when the owner calls ServeOne. The sender waits up to its timeout and gets
 * nullopt if no answer comes. Further tests cover broadcasts and a shared memory section whose
 * descriptor travels with a message.
 */
#include "platform/window_messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <set>

#include "platform/runtime_dir.h"
#include "platform/shared_section.h"
#include "platform/unix_socket.h"
#include "temp_folder.h"

using namespace platform;
using namespace std::chrono_literals;
using testing_support::ScopedEnv;
using testing_support::TempFolder;

namespace {

// tmp comes first because runtime is initialised from it; on the way out the variable is restored
// before the folder goes.
class WindowMessages : public ::testing::Test {
 protected:
  TempFolder tmp;
  ScopedEnv runtime{"TELARION_RUNTIME_DIR", (tmp / "run").string()};
};

TEST(RegisteredMessages, StableByNameAndDistinctForTheSystemsNames) {
  const char* names[] = {"PORTICO", "DIVIraveraRunOnce", "Relaycast Telarion", "TELARION-SIM"};
  std::set<uint32_t> numbers;
  for (const char* n : names) {
    uint32_t m = RegisterWindowMessage(n);
    EXPECT_GE(m, 0xC000u);
    EXPECT_LE(m, 0xFFFFu);
    numbers.insert(m);
  }
  // The range has 16384 numbers for all possible names. If two of these four shared one, the set
  // would be smaller than the list.
  EXPECT_EQ(numbers.size(), std::size(names));
  EXPECT_EQ(RegisterWindowMessage("relaycast telarion"), RegisterWindowMessage("Relaycast Telarion"));
}

TEST_F(WindowMessages, ThreadServedWindowAnswersWithFullWidthParameters) {
  // Combines all three fields, so a bit lost from either 64-bit parameter changes the answer.
  MessageWindow window([](WindowMessage& m) { return m.wParam ^ m.lParam ^ m.message; });
  window.SetUserData(0x0BADF00D);
  window.StartThread();
  const int64_t w = INT64_MIN + 5, l = 0x123456789ABCDEF0;
  EXPECT_EQ(SendMessageTimeout(window.Handle(), 0xC123, w, l, 1000ms), w ^ l ^ 0xC123);
  EXPECT_EQ(GetWindowUserData(window.Handle(), 1000ms), 0x0BADF00D);
  EXPECT_EQ(std::vector<WindowHandle>{window.Handle()}, EnumerateWindows());
}

TEST_F(WindowMessages, OwnerLoopServesOneAtATimeAndSelfSendDoesNotDeadlock) {
  MessageWindow window([](WindowMessage& m) { return m.wParam + 1; });
  // The sender needs a thread of its own, as it waits for the answer that ServeOne produces on
  // this one.
  auto answer = std::async(std::launch::async, [&] { return SendMessageTimeout(window.Handle(), 1, 41, 0, 2000ms); });
  EXPECT_TRUE(window.ServeOne(2000ms));
  EXPECT_EQ(answer.get(), 42);
  EXPECT_FALSE(window.ServeOne(10ms));  // nothing waiting
  // Sender and owner are the same thread here and nobody else serves the window, so the message
  // must be handled within the send itself; otherwise the 100 ms would run out.
  EXPECT_EQ(SendMessageTimeout(window.Handle(), 1, 9, 0, 100ms), 10);
}

TEST_F(WindowMessages, HungOrVanishedWindowGivesNoResultInTime) {
  std::promise<void> release;
  auto released = release.get_future().share();
  MessageWindow hung([released](WindowMessage&) {
    released.wait();
    return int64_t{1};
  });
  hung.StartThread();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SendMessageTimeout(hung.Handle(), 1, 0, 0, 200ms), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  // Lets the handler return, as it would otherwise keep the window's thread waiting.
  release.set_value();

  WindowHandle gone;
  {
    MessageWindow w([](WindowMessage&) { return int64_t{1}; });
    gone = w.Handle();
  }
  // The handle is still a valid number, but its window was destroyed at the end of the block.
  EXPECT_EQ(SendMessageTimeout(gone, 1, 0, 0, 200ms), std::nullopt);
  EXPECT_EQ(SendMessageTimeout(0, 1, 0, 0, 200ms), std::nullopt);
}

TEST_F(WindowMessages, BroadcastReachesLiveWindowsAndClearsDeadOnes) {
  // Atomic because a and b run the same handler on two threads.
  std::atomic<int> received{0};
  auto count = [&](WindowMessage& m) { return int64_t{m.message == 0xC001 ? ++received : 0}; };
  MessageWindow a(count), b(count);
  a.StartThread();
  b.StartThread();
  // A window whose process died: its socket file stays behind with nobody listening.
  auto stale = RuntimeSubdir("windows") / "00000000deadbeef";
  ListenUnix(stale);  // closed at once
  ASSERT_TRUE(std::filesystem::exists(stale));

  // Two and not three: the dead socket is not counted, and the broadcast deletes its file.
  EXPECT_EQ(BroadcastMessage(0xC001, 7, 8, 500ms), 2u);
  EXPECT_EQ(received, 2);
  EXPECT_FALSE(std::filesystem::exists(stale));
}

TEST_F(WindowMessages, SharedSectionTravelsWithMessage) {
  MessageWindow receiver([](WindowMessage& m) -> int64_t {
    // The descriptor is moved out of the message into the mapping call, and wParam tells how many
    // bytes to map. The sender therefore has to pass the size it created, 65536.
    SharedSection s = SharedSection::MapReadOnly(std::move(m.attachedFd), static_cast<size_t>(m.wParam));
    return std::strcmp(reinterpret_cast<const char*>(s.Data()), "/usr/bin/portico") == 0 ? 1 : -1;
  });
  receiver.StartThread();
  SharedSection section = SharedSection::Create(65536);
  std::strcpy(reinterpret_cast<char*>(section.Data()), "/usr/bin/portico");
  EXPECT_EQ(SendMessageTimeout(receiver.Handle(), 2, 65536, ::getpid(), 1000ms, section.Fd()), 1);
}

TEST(SharedSections, RejectsDescriptorsThatAreNoLargeEnoughSection) {
  SharedSection small = SharedSection::Create(16);
  // UniqueFd closes what it holds, so it gets a duplicate and small keeps its own descriptor.
  // Asking for 4096 bytes of a 16-byte section must fail here, not later on access.
  EXPECT_THROW(SharedSection::MapReadOnly(UniqueFd(::dup(small.Fd())), 4096), SharedSectionError);
  EXPECT_THROW(SharedSection::MapReadOnly(UniqueFd(), 16), SharedSectionError);
  SharedSection view = SharedSection::MapReadOnly(UniqueFd(::dup(small.Fd())), 16);
  // Written after view was mapped, so the byte can appear there just by way of shared memory.
  small.Data()[3] = 0x5A;
  EXPECT_EQ(view.Data()[3], 0x5A);  // one section, two mappings
}

}  // namespace
