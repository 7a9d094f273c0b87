// Single instance: a second start in the same session hands its command line to the first
// one's window and ends; the first is told and comes to the front.

#include "portico/shell/single_instance.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <future>
#include <thread>

#include "shell_test_support.h"

namespace {

// The first instance is served on a thread of its own, so a test body can construct a second one
// and block in its constructor while the first one's callbacks run. The tests read the recorded
// values right after that constructor returns and so expect both callbacks to have run by then.
class RunOnceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    first = std::make_unique<portico::SingleInstance>("/opt/tv/portico", std::vector<std::string>{});
    first->OnOtherInstance = [this](uint32_t count, const std::vector<std::string>& strings) {
      paramCount = count;
      received = strings;
    };
    first->OnBringToFront = [this] { ++broughtToFront; };
    // Both callbacks are in place before serving begins, and serving before the thread starts, so
    // no start can arrive unheard.
    first->Serve(io);
    thread = std::thread([this] { io.run(); });
  }
  void TearDown() override {
    // The thread is joined before the first instance goes, as handlers on it use that instance and
    // this fixture's members.
    work.reset();
    io.stop();
    thread.join();
    first.reset();
  }

  shelltest::TempFolder tmp;
  shelltest::ScopedEnv runtime{"TELARION_RUNTIME_DIR", tmp.dir() + "run"};
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  std::unique_ptr<portico::SingleInstance> first;
  std::thread thread;
  // A value that no hand-over here produces, so 99 afterwards means OnOtherInstance never ran.
  uint32_t paramCount = 99;
  std::vector<std::string> received;
  std::atomic<int> broughtToFront{0};
};

TEST_F(RunOnceTest, SecondStartHandsOverItsCommandLine) {
  ASSERT_FALSE(first->IsSecondInstance());
  portico::SingleInstance second("/opt/tv/portico", {"--headless", "a b"});
  EXPECT_TRUE(second.IsSecondInstance());
  EXPECT_TRUE(second.HandedOver());
  // The count covers the arguments only, while the strings begin with the program path: 2 against
  // 3.
  EXPECT_EQ(paramCount, 2u);
  EXPECT_EQ(received, (std::vector<std::string>{"/opt/tv/portico", "--headless", "a b"}));
  EXPECT_EQ(broughtToFront, 1);

  // Another program name is an instance of its own.
  portico::SingleInstance other("/opt/tv/portico-test", {});
  EXPECT_FALSE(other.IsSecondInstance());
}

TEST_F(RunOnceTest, CommandLineTooLongStillBringsTheFirstToTheFront) {
  portico::SingleInstance second("/opt/tv/portico", {std::string(70000, 'x')});
  EXPECT_TRUE(second.IsSecondInstance());
  EXPECT_EQ(paramCount, 99u);  // nothing handed over
  EXPECT_EQ(broughtToFront, 1);
}

TEST(RunOnceSection, StringsFitExactlyOrNotAtAll) {
  // Filled with non-zero bytes, so the closing zero must come from WriteStrings.
  std::vector<uint8_t> section(8, 0xEE);
  EXPECT_TRUE(portico::SingleInstance::WriteStrings({"abc", "de"}, section.data(), section.size()));  // 4+3+1
  EXPECT_EQ(portico::SingleInstance::ReadStrings(section.data(), section.size()),
            (std::vector<std::string>{"abc", "de"}));
  // Needs 4+4+1 = 9 bytes, one more than there is.
  EXPECT_FALSE(portico::SingleInstance::WriteStrings({"abc", "def"}, section.data(), section.size()));
  // Would fit in 4 bytes, but an empty string reads as the end of the list.
  EXPECT_FALSE(portico::SingleInstance::WriteStrings({"a", ""}, section.data(), section.size()));
  // A section without its final zero ends at its size.
  std::vector<uint8_t> unterminated = {'x', 'y', 0, 'z', 'z'};
  EXPECT_EQ(portico::SingleInstance::ReadStrings(unterminated.data(), unterminated.size()),
            (std::vector<std::string>{"xy", "zz"}));
}

}  // namespace
