// The broadcast list and the order of library calls, against a recording stand-in for the
// library. The real library is exercised in vlc_broadcast_test.cpp.
#include "portico/stream/broadcast_control.h"

#include <gtest/gtest.h>

#include <set>

#include "fake_vlc.h"
#include "portico/stream/stream_choices.h"

using portico::stream::BroadcastControl;
using portico::stream::VlcFunctions;

namespace {

using stream_testing::FakeVlc;
// These refer to static members of the fake, shared by all tests. Each test therefore starts with
// a Reset, or it would see the calls and failures set up by the one before.
std::vector<std::string>& calls = FakeVlc::calls;
std::set<std::string>& failing = FakeVlc::failing;
bool& noInstance = FakeVlc::noInstance;
int& cleared = FakeVlc::cleared;
const VlcFunctions* FakeLibrary() { return FakeVlc::Bind(); }

class BroadcastControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeVlc::Reset();
  }
  // rfind from position 0 can match only at the very start, which makes this a prefix test. It is
  // used to leave out the "new" entry, whose options are not what these tests compare.
  std::vector<std::string> CallsWithout(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& c : calls)
      if (c.rfind(prefix, 0) != 0) out.push_back(c);
    return out;
  }
  portico::StreamPreset plain_ = portico::stream::BuiltInPresets()[0];
};

TEST_F(BroadcastControlTest, InstanceIsMadeAtTheFirstStartWithOptionsOnly) {
  BroadcastControl control(FakeLibrary);
  // Constructing the control calls nothing in the library; the first start does.
  EXPECT_TRUE(calls.empty());
  control.StartBroadcast("10.0.0.5", "http://127.0.0.1:2349", 3335, plain_);
  ASSERT_FALSE(calls.empty());
  ASSERT_EQ(calls[0].rfind("new ", 0), 0u);
  // Anything but an option would become a playlist item of the instance.
  std::string rest = calls[0].substr(4);
  // Cuts the recorded text at the spaces and looks at each piece. At the last piece no space is
  // found and the position moves to the end.
  for (size_t at = 0; at < rest.size();) {
    size_t end = rest.find(' ', at);
    std::string arg = rest.substr(at, end - at);
    EXPECT_EQ(arg.rfind("--", 0), 0u) << arg;
    at = end == std::string::npos ? rest.size() : end + 1;
  }
  EXPECT_EQ(CallsWithout("new"),
            (std::vector<std::string>{"add 10.0.0.5 http://127.0.0.1:2349 "
                                      "#duplicate{dst=std{access=http,mux=ts,dst=:3335}} 010",
                                      "play 10.0.0.5"}));
  EXPECT_EQ(control.Broadcasts(), (std::vector<std::string>{"10.0.0.5"}));
  EXPECT_EQ(control.PortOf("10.0.0.5"), 3335);
}

TEST_F(BroadcastControlTest, SecondStartOfANameReplacesTheFirst) {
  BroadcastControl control(FakeLibrary);
  control.StartBroadcast("a", "/rec/one.ts", 3335, plain_);
  // The old broadcast is stopped and deleted before the new one is added under its name, so the
  // name is never in the library twice. The list keeps one entry, now with port 4000.
  control.StartBroadcast("a", "/rec/two.ts", 4000, plain_);
  EXPECT_EQ(CallsWithout("new"),
            (std::vector<std::string>{"add a file:///rec/one.ts #duplicate{dst=std{access=http,mux=ts,dst=:3335}} 010",
                                      "play a", "stop a", "del a",
                                      "add a file:///rec/two.ts #duplicate{dst=std{access=http,mux=ts,dst=:4000}} 010",
                                      "play a"}));
  EXPECT_EQ(control.Broadcasts(), (std::vector<std::string>{"a"}));
  EXPECT_EQ(control.PortOf("a"), 4000);
}

TEST_F(BroadcastControlTest, EndStopsEveryBroadcastThenReleases) {
  {
    BroadcastControl control(FakeLibrary);
    control.StartBroadcast("a", "/r1.ts", 3335, plain_);
    control.StartBroadcast("b", "/r2.ts", 3336, plain_);
    // Drops the calls of the two starts, so the list below shows only what the destructor does at
    // the end of the block.
    calls.clear();
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"stop a", "del a", "stop b", "del b", "release"}));
}

TEST_F(BroadcastControlTest, FailedCallsAreClearedAndTheNextStepRuns) {
  BroadcastControl control(FakeLibrary);
  failing = {"add", "play"};
  control.StartBroadcast("a", "/missing.ts", 3335, plain_);
  // One clearing for each failed call, which also proves that play was still tried after add had
  // failed.
  EXPECT_EQ(cleared, 2);
  EXPECT_EQ(control.Broadcasts(), (std::vector<std::string>{"a"}));  // kept, as a later stop needs it
  EXPECT_EQ(control.LastError(), "failed");

  failing = {"stop", "del"};
  // A name that is not in the list leaves the others alone.
  control.StopBroadcast("never-started");
  EXPECT_EQ(control.Broadcasts(), (std::vector<std::string>{"a"}));
  // Both library calls fail here, yet the entry goes, so a failure cannot keep a broadcast in the
  // list for good.
  control.StopBroadcast("a");
  EXPECT_TRUE(control.Broadcasts().empty());
}

TEST_F(BroadcastControlTest, NothingStartsWithoutNameInputOrLibrary) {
  BroadcastControl control(FakeLibrary);
  // An empty name or input is turned away before the library is touched: not even an instance is
  // made.
  control.StartBroadcast("", "/r.ts", 3335, plain_);
  control.StartBroadcast("a", "", 3335, plain_);
  EXPECT_TRUE(calls.empty());

  int binds = 0;
  bool present = false;
  // Counts how often the library is asked for. A null result is not remembered, so the second
  // start asks again and the count reaches 2.
  BroadcastControl later([&]() -> const VlcFunctions* {
    ++binds;
    return present ? FakeLibrary() : nullptr;
  });
  later.StartBroadcast("a", "/r.ts", 3335, plain_);
  EXPECT_TRUE(later.Broadcasts().empty());
  EXPECT_FALSE(later.HasInstance());
  present = true;  // a library installed meanwhile is found by the next start
  later.StartBroadcast("a", "/r.ts", 3335, plain_);
  EXPECT_EQ(binds, 2);
  EXPECT_EQ(later.Broadcasts(), (std::vector<std::string>{"a"}));

  // Now the library is there but yields no instance, and again nothing may be listed.
  noInstance = true;
  BroadcastControl refused(FakeLibrary);
  refused.StartBroadcast("a", "/r.ts", 3335, plain_);
  EXPECT_TRUE(refused.Broadcasts().empty());
}

TEST_F(BroadcastControlTest, PresetWithAnIndexOutsideItsTableStartsNothing) {
  BroadcastControl control(FakeLibrary);
  portico::StreamPreset bad = plain_;
  // An index beyond the muxer table must end the start before add. An instance may exist by then,
  // which is why "new" is left out of the comparison.
  bad.Muxer = 9;
  control.StartBroadcast("a", "/r.ts", 3335, bad);
  EXPECT_TRUE(CallsWithout("new").empty());
  EXPECT_TRUE(control.Broadcasts().empty());
}

TEST(BroadcastInput, FilePathsBecomeFileUrls) {
  EXPECT_EQ(portico::stream::BroadcastInput("http://127.0.0.1:2349"), "http://127.0.0.1:2349");
  // The slashes stay, while space, "#" and "%" become %20, %23 and %25. Left as it is, "#" would
  // start a fragment and cut the path short.
  EXPECT_EQ(portico::stream::BroadcastInput("/rec/A b#1%.ts"), "file:///rec/A%20b%231%25.ts");
  // Bytes outside ASCII are escaped one by one, so the two bytes of this letter give two escapes.
  EXPECT_EQ(portico::stream::BroadcastInput("/rec/\xC3\xA4.ts"), "file:///rec/%C3%A4.ts");
}

}  // namespace
