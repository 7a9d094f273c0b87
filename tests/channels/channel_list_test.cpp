/*
 * Feeds rows from a FakeViewer through LoadChannels and checks the channel lists, the IDs and the
 * lookups by favourite or timer text. The fixture attaches its fake to the static ViewerSession
 * and empties the lists around each test, since both outlive a single test. A test fills the fake
 * first, then loads, then reads the lists. Channel texts have the form number|name, and the lookup
 * tests build them so that single parts agree or differ.
 */
#include "portico/viewer/channel_list.h"

#include <gtest/gtest.h>

#include "portico/viewer/viewer_session.h"
#include "tests/support/fake_viewer.h"

using namespace viewer;
using testsupport::FakeViewer;

namespace {

class ChannelListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearChannels();
    ViewerSession::Attach(&fake);
  }
  void TearDown() override {
    ViewerSession::Detach();
    ClearChannels();
  }
  // Names in list order, for compact comparisons.
  static std::vector<std::string> Names(const ChannelList& list) {
    std::vector<std::string> names;
    for (Channel* c : list) names.push_back(c->Name);
    return names;
  }
  FakeViewer fake;
};

TEST_F(ChannelListTest, LoadBuildsChannelsFromTheArrayColumns) {
  fake.channels = {FakeViewer::ChannelRow("Das Erste", 28106, 101, 1101, 1, 1, 8, "ARD"),
                   FakeViewer::ChannelRow("Radio 7", 0xFFFF, 0x1FFF, 0xFFFF, 0xFFFF, 6, 0x1F2, "Radio")};
  ASSERT_TRUE(LoadChannels());
  ASSERT_EQ(AllChannels().size(), 2u);

  const Channel& tv = ChannelAt(AllChannels(), 0);
  EXPECT_EQ(tv.TunerCode, 2);
  // Tuner type 1 became code 2, which starts at bit 29; the PID starts at bit 16 and the service
  // fills the low 16 bits: 1073741824 + 6619136 + 28106 = 1080389066.
  EXPECT_EQ(tv.Number, 2u * (1u << 29) + 101u * 65536u + 28106u);
  EXPECT_EQ(tv.ChannelID, std::to_string(tv.Number) + "|Das Erste");
  EXPECT_EQ(tv.ChannelID, FakeViewer::ChannelIDFor(fake.channels[0]));
  // The guide key leaves out the PID: service, transport stream, network and tuner code follow
  // each other in 16-bit steps from the low end.
  EXPECT_EQ(tv.GuideKey(), 28106u + (1101ull << 16) + (1ull << 32) + (2ull << 48));
  EXPECT_EQ(tv.EPGID, std::to_string(tv.GuideKey()));
  EXPECT_EQ(tv.ChannelKey(), 1101u * 65536u + 28106u);
  EXPECT_EQ(tv.Category, "ARD");
  EXPECT_TRUE(tv.IsTV());
  EXPECT_FALSE(tv.HiddenFromGuide());
  EXPECT_TRUE(tv.LogoPending);
  EXPECT_EQ(tv.Position, 0);

  // Widest values: the number's parts do not overlap, the flags keep their low byte.
  const Channel& radio = ChannelAt(AllChannels(), 1);
  // Type 6 gives code 7, so 0xE0000000 + 0x1FFF0000 + 0xFFFF fills all 32 bits; the number must
  // stay unsigned or the ChannelID would begin with -1.
  EXPECT_EQ(radio.Number, 0xFFFFFFFFu);
  EXPECT_EQ(radio.ChannelID, "4294967295|Radio 7");
  EXPECT_EQ(radio.Flags, 0xF2u);
  EXPECT_FALSE(radio.IsTV());
  EXPECT_TRUE(radio.HiddenFromGuide());
  EXPECT_EQ(radio.GuideKey(), 0x0007FFFFFFFFFFFFull);
  EXPECT_EQ(radio.Position, 1);
}

TEST_F(ChannelListTest, FavouritesPointIntoAllChannels) {
  fake.channels = {FakeViewer::ChannelRow("A", 1, 10), FakeViewer::ChannelRow("B", 2, 20),
                   FakeViewer::ChannelRow("C", 3, 30)};
  auto favourite = [](const std::string& id) {
    ViewerRow row(3);
    row[2] = id;
    return row;
  };
  // Favourites come out in the order of these rows, not of the channel list, and a row that fits
  // no channel leaves no gap.
  fake.favourites = {favourite(FakeViewer::ChannelIDFor(fake.channels[2])), favourite("999999|Unknown"),
                     favourite(FakeViewer::ChannelIDFor(fake.channels[0]))};
  ASSERT_TRUE(LoadChannels());
  EXPECT_EQ(Names(FavouriteChannels()), (std::vector<std::string>{"C", "A"}));
  // The same pointer, not an equal copy: both lists refer to one Channel object.
  EXPECT_EQ(FavouriteChannels()[0], AllChannels()[2]);
  EXPECT_EQ(&SelectedChannels(true), &FavouriteChannels());
  EXPECT_EQ(&SelectedChannels(false), &AllChannels());
  EXPECT_EQ(ChannelAt(SelectedChannels(true), 1).Name, "A");
  EXPECT_THROW(ChannelAt(SelectedChannels(true), 2), ListIndexError);
  EXPECT_THROW(ChannelAt(AllChannels(), -1), ListIndexError);

  // Reloading with fewer channels must not leave favourites pointing at freed ones.
  fake.channels.pop_back();
  fake.favourites.clear();
  ASSERT_TRUE(LoadChannels());
  EXPECT_TRUE(FavouriteChannels().empty());
  ClearChannels();
  EXPECT_TRUE(AllChannels().empty());
}

TEST_F(ChannelListTest, FailedLoadsReportFalseAndKeepWhatWasLoaded) {
  fake.channels = {FakeViewer::ChannelRow("A", 1), FakeViewer::ChannelRow("B", 2), FakeViewer::ChannelRow("C", 3)};
  // Channels are added row by row, so A and B from before the bad third row stay although the load
  // reports failure.
  fake.channels[2][26] = std::string("not a number");
  EXPECT_FALSE(LoadChannels());
  EXPECT_EQ(Names(AllChannels()), (std::vector<std::string>{"A", "B"}));

  fake.channels = {FakeViewer::ChannelRow("A", 1), ViewerRow(5)};  // a row too short
  EXPECT_FALSE(LoadChannels());
  // Only the new A is there: a load drops the earlier channels before adding rows, even if it
  // fails later.
  EXPECT_EQ(Names(AllChannels()), (std::vector<std::string>{"A"}));

  fake.failAll = true;
  EXPECT_FALSE(LoadChannels());
  EXPECT_FALSE(LoadFavourites());

  fake.failAll = false;
  fake.channels = {FakeViewer::ChannelRow("X", 1)};
  ViewerSession::Detach();
  EXPECT_FALSE(LoadChannels());  // not connected: nothing changes
  EXPECT_TRUE(AllChannels().empty());
}

TEST(ChannelIDs, Split) {
  struct Case {
    const char* text;
    int64_t number;
    const char* name;
  } cases[] = {
      {"1073770426|Das Erste", 1073770426, "Das Erste"},
      {"12|a|b", 12, "a|b"},
      {"x1|Name", 0, "Name"},
      {"|Name", 0, "Name"},
      {"4711", 4711, ""},
      {"-5", -5, ""},
      {"Das Erste", 0, "Das Erste"},
      {"", 0, ""},
      {"99999999999999999999|N", 0, "N"},
  };
  for (const Case& c : cases) {
    // The cut is at the first bar only, so 12|a|b keeps a|b as the name. Without a bar, a numeric
    // text is all number and other text all name. A number that is malformed or too big for 64
    // bits becomes 0.
    auto [number, name] = SplitChannelID(c.text);
    EXPECT_EQ(number, c.number) << c.text;
    EXPECT_EQ(name, c.name) << c.text;
  }
}

TEST_F(ChannelListTest, FavouriteMatchingByScore) {
  // Tuner code 2 (tuner type 1), PID 101, service 28106.
  fake.channels = {FakeViewer::ChannelRow("Das Erste", 28106, 101), FakeViewer::ChannelRow("ZDF", 28006, 110)};
  ASSERT_TRUE(LoadChannels());
  const uint32_t tuner2 = 2u << 29, tuner3 = 3u << 29;
  struct Case {
    std::string text;
    const char* found;  // nullptr: none
  } cases[] = {
      {std::to_string(tuner2 + (101u << 16) + 28106u) + "|Das Erste", "Das Erste"},
      {std::to_string(tuner3 + (101u << 16) + 28106u) + "|Das Erste", nullptr},  // other tuner
      {std::to_string(tuner2 + (110u << 16) + 28006u) + "|ZDF HD", "ZDF"},       // name differs, rest agrees
      {std::to_string((110u << 16) + 1u) + "|ZDF", "ZDF"},                        // PID and name agree
      {std::to_string(28006u) + "|Other", "ZDF"},                                // zero PID agrees with any
      {"0|Whatever", "Das Erste"},  // all parts zero: the first channel
      {"junk|Whatever", "Das Erste"},
      {std::to_string(tuner2 + (7u << 16) + 7u) + "|Nobody", nullptr},
  };
  // The best score wins, and the earlier channel on a tie, as 0|Whatever shows. The tuner alone is
  // not enough: the Nobody text shares code 2 with both channels and finds none.
  for (const Case& c : cases) {
    Channel* found = FindFavouriteChannel(c.text);
    if (c.found == nullptr)
      EXPECT_EQ(found, nullptr) << c.text;
    else
      EXPECT_TRUE(found && found->Name == c.found) << c.text << " found " << (found ? found->Name : "none");
  }
  // Differing nonzero tuner codes rule a channel out: service and name agree here, yet the score
  // is -1.
  EXPECT_EQ(ChannelMatchScore(tuner3 + 28106, "Das Erste", *AllChannels()[0]), -1);
}

TEST_F(ChannelListTest, PositionForTimerChannelTexts) {
  // Kabel's service 0 equals the service part of a text without a number, which is why the text
  // arte stops at position 0 instead of 3.
  fake.channels = {FakeViewer::ChannelRow("Kabel", 0, 300, 0, 0, 0),  // tuner code 1, service 0
                   FakeViewer::ChannelRow("ZDF", 28006, 110, 0, 0, 1), FakeViewer::ChannelRow("ZDF", 28006, 120, 0, 0, 2),
                   FakeViewer::ChannelRow("arte", 28724, 401, 0, 0, 1)};
  ASSERT_TRUE(LoadChannels());
  auto id = [](uint32_t tuner, uint32_t pid, uint32_t service, const std::string& name) {
    return std::to_string((tuner << 29) + (pid << 16) + service) + "|" + name;
  };
  struct Case {
    std::string text;
    int32_t position;
  } cases[] = {
      {"", -1},
      {"0|", -1},                              // nothing to go by
      {"arte", 0},                             // name only: first with that name or service 0
      {id(3, 120, 28006, "ZDF"), 2},           // tuner code picks the second ZDF
      {id(2, 110, 28006, "ZDF"), 1},
      {id(0, 401, 28724, "arte"), 3},          // no tuner code: any
      {id(2, 999, 28724, "arte"), 3},          // best partial match
      {id(2, 0, 28006, "Nope"), 1},            // no PID: it matches no channel's PID
      {id(4, 110, 28006, "ZDF"), -1},          // no channel on that tuner
  };
  // Unlike in FindFavouriteChannel, a zero PID earns no match here, and a text with neither number
  // nor name gives -1 instead of the first channel.
  for (const Case& c : cases) EXPECT_EQ(FindChannelPosition(c.text, AllChannels()), c.position) << c.text;
}

}  // namespace
