/*
 * Tests the page that lists one channel's programme, grouped by day, below a selector of the
 * channels that have guide data. The fake viewer is fed in two places: events decides which
 * channels count as having data, eventArray supplies the rows shown. Run renders a template,
 * kOverview unless told otherwise, for one query and returns its lines. The channel comes from
 * chan_id, else from what the viewer is playing, with position 0 as the fallback. The last test
 * covers the encoding of names for URLs on its own.
 */
#include <stdexcept>
#include <string>
#include <vector>

#include "portico/pages/guide/guide_entry_row.h"
#include "portico/pages/guide/programme_overview.h"
#include "tests/pages/guide_pages_fixture.h"

using platform::EncodeDate;
using platform::EncodeTime;
using platform::FloatToText;
using testsupport::FakeViewer;

namespace {

const std::vector<std::string> kOverview = {
    "<!-- START BLOCK : chanloop -->",
    "C{id}:{name}:{selected}",
    "<!-- END BLOCK : chanloop -->",
    "P{progname}|{switchurl}|{channellogo}",
    "<!-- START BLOCK : dayloop -->",
    "D{title}",
    "<!-- START BLOCK : epgloop -->",
    "E{starttime}|{epgtitle}|{subtitle}|{subtitlelong}|{epgdetail}|{infurl1}|{recurl}|{doclose}",
    "<!-- START BLOCK : even -->",
    "even",
    "<!-- END BLOCK : even -->",
    "<!-- START BLOCK : uneven -->",
    "uneven",
    "<!-- END BLOCK : uneven -->",
    "<!-- END BLOCK : epgloop -->",
    "<!-- END BLOCK : dayloop -->",
};

// Builds a row in the column order of a guide answer: start and duration, both in days, come third
// and fourth, and the short text stands before the title. A swapped pair of texts would still
// compile, as all three are strings.
viewer::ViewerRow EventRow(double start, double duration, const std::string& shortText, const std::string& title,
                           const std::string& description, int64_t charset = 0, int64_t content = 0) {
  return {int64_t{0}, int64_t{0}, start, duration, shortText, title, description, charset, content};
}

// A guide entry that makes HasEvents true for the channel.
testsupport::FakeGuideEvent GuideDataFor(int32_t serviceID, int32_t transportStreamID) {
  testsupport::FakeGuideEvent e;
  e.serviceID = serviceID;
  e.transportStreamID = transportStreamID;
  return e;
}

class ProgrammeOverviewTest : public GuidePagesTest {
 protected:
  // Two channels with guide data: Alpha (position 0) and Beta (position 1).
  void TwoChannels() {
    // Positions follow the order of these rows, and the links name a channel by its position.
    fake_.channels = {FakeViewer::ChannelRow("Alpha", 100, 0, 1, 1), FakeViewer::ChannelRow("Beta", 200, 0, 1, 1)};
    fake_.events = {GuideDataFor(100, 1), GuideDataFor(200, 1)};
    LoadChannels();
  }
  std::vector<std::string> Run(const std::string& params, const std::vector<std::string>& templ = kOverview) {
    auto page = Template(templ);
    client_->Params = params;
    RunPage(pages::ProgrammeOverviewPage, *page);
    return Lines(*page);
  }
  // chan_id names a channel by this id, not by its position. It can be asked only after
  // LoadChannels, as it looks into the loaded list.
  static std::string Id(int position) { return viewer::ChannelAt(viewer::AllChannels(), position).EPGID; }
};

TEST_F(ProgrammeOverviewTest, GroupsEntriesByDayWithRowsAndLinks) {
  TwoChannels();
  const double day1 = EncodeDate(2026, 12, 16), day2 = day1 + 1;
  const std::string longText = std::string(77, 'x') + "y";
  fake_.eventArray = {
      EventRow(day1 + EncodeTime(20, 15), EncodeTime(0, 45), "", "News & Weather", "Rain", 0, 0x21),
      EventRow(day1 + EncodeTime(22, 0), EncodeTime(1, 0), longText, "Film", ""),
      EventRow(day2 + EncodeTime(6, 0), EncodeTime(0, 30), "Part 2", "Morning", "", 2),
  };
  // Links point at the middle of an entry: 20:15 plus half of 45 minutes is 20:37:30.
  const std::string mid0 = FloatToText(day1 + EncodeTime(20, 15) + EncodeTime(0, 45) / 2);
  const std::string mid1 = FloatToText(day1 + EncodeTime(22, 30));
  const std::string mid2 = FloatToText(day2 + EncodeTime(6, 15));
  auto links = [](const std::string& mid) {
    return "epg_details.html?aktion=epg_details&time=" + mid + "&channel=1|timer_new.html?aktion=timer_new&time=" +
           mid + "&channel=1&silent=1|;window.close();";
  };
  // The dash before a short text belongs to subtitle and is missing when the text is empty;
  // subtitlelong holds the bare full text.
  EXPECT_EQ(Run("chan_id=" + Id(1)),
            (std::vector<std::string>{
                "C" + Id(0) + ":Alpha:",
                "C" + Id(1) + ":Beta:selected",
                "PBeta|index.html?switch=1|",
                "DBeta | Wednesday, December 16, 2026",
                "E8:15 PM - 9:00 PM|News &amp; Weather|||Rain|" + links(mid0),
                "even",
                // A short text of 78 characters is cut to 77 and "..." in `subtitle` only.
                "E10:00 PM - 11:00 PM|Film| - " + std::string(77, 'x') + "...|" + longText + "||" + links(mid1),
                "uneven",
                // Parity counts on across days.
                "DBeta | Thursday, December 17, 2026",
                "E6:00 AM - 6:30 AM|Morning| - Part 2|Part 2||" + links(mid2),
                "even",
            }));
}

TEST_F(ProgrammeOverviewTest, RecordLinksFollowRightsAndTheRecordWindowSetting) {
  TwoChannels();
  const double start = EncodeDate(2026, 12, 16) + EncodeTime(20, 0);
  fake_.eventArray = {EventRow(start, EncodeTime(1, 0), "", "Show", "")};
  const std::string p = "&time=" + FloatToText(start + EncodeTime(0, 30)) + "&channel=0";
  struct Case {
    uint8_t rights;
    bool showRecWin;
    std::string recurlAndDoclose;
  };
  // With rights 12 the setting picks the target: timer_new with a script that closes the window,
  // or timer_add without one. With rights 2 both fields stay empty whatever the setting.
  const Case cases[] = {
      {12, true, "timer_new.html?aktion=timer_new" + p + "&silent=1|;window.close();"},
      {12, false, "timer_add.html?aktion=timer_add" + p + "&silent=1|"},
      {2, true, "|"},
      {2, false, "|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rights) + (c.showRecWin ? " window" : " direct"));
    client_->Rights = c.rights;
    server_.settings.ShowRecWin = c.showRecWin;
    const auto lines = Run("");
    // Two selector lines, the P line, the day, the entry and its parity make six, so the entry is
    // at index 4.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[4], "E8:00 PM - 9:00 PM|Show||||epg_details.html?aktion=epg_details" + p + "|" + c.recurlAndDoclose);
  }
  // A template that shows no record link gets none computed, administrator or not.
  client_->Rights = 12;
  // Here epgloop has no dayloop around it, which the page accepts.
  const auto lines = Run("", {"<!-- START BLOCK : epgloop -->", "{infurl1}|{doclose}", "<!-- END BLOCK : epgloop -->"});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "epg_details.html?aktion=epg_details" + p + "|");
}

TEST_F(ProgrammeOverviewTest, SelectorListsEachGuideChannelOnce) {
  // Five rows but three options: positions 1 and 4 drop out, yet the others keep their numbers, so
  // B stays at 2 in the links.
  fake_.channels = {
      FakeViewer::ChannelRow("A", 100, 0, 1, 1, 1),
      FakeViewer::ChannelRow("A again", 100, 0, 1, 0, -1),  // no tuner code, no network: the same guide channel
      FakeViewer::ChannelRow("B", 200, 0, 1, 1, 1),
      FakeViewer::ChannelRow("A on satellite", 100, 0, 1, 1, 2),  // another tuner: another channel
      FakeViewer::ChannelRow("D", 300, 0, 1, 1, 1),                // no guide data
  };
  fake_.events = {GuideDataFor(100, 1), GuideDataFor(200, 1)};
  LoadChannels();
  // The viewer plays B: preselected without chan_id.
  fake_.currentChannel = 2;
  // Tuner, service, transport stream and network repeat B's row, so that position and identity of
  // the playing channel agree.
  fake_.tunerType = 1;
  fake_.serviceID = 200;
  fake_.transportStreamID = 1;
  fake_.networkID = 1;
  EXPECT_EQ(Run(""), (std::vector<std::string>{"C" + Id(0) + ":A:", "C" + Id(2) + ":B:selected",
                                               "C" + Id(3) + ":A on satellite:", "PB|index.html?switch=2|"}));
  // A channel without guide data falls back to position 0.
  EXPECT_EQ(Run("chan_id=" + Id(4)), (std::vector<std::string>{"C" + Id(0) + ":A:selected", "C" + Id(2) + ":B:",
                                                                "C" + Id(3) + ":A on satellite:",
                                                                "PA|index.html?switch=0|"}));
}

TEST_F(ProgrammeOverviewTest, FailuresLeaveThePageUnfilledOrEndTheRequest) {
  TwoChannels();
  // A chan_id that is no number ends the request.
  EXPECT_THROW(Run("chan_id=abc"), std::invalid_argument);
  // A template without entry rows cannot show the page.
  EXPECT_ANY_THROW(Run("", {"{progname}"}));
  // A viewer call that fails ends the request.
  fake_.failAll = true;
  EXPECT_ANY_THROW(Run(""));
  // Without the viewer nothing is filled.
  fake_.failAll = false;
  viewer::ViewerSession::SetConnected(false);
  // The loaded list still yields an id, but the page shows neither the selector nor the channel's
  // name.
  EXPECT_EQ(Run("chan_id=" + Id(1)), (std::vector<std::string>{"P||"}));
}

TEST_F(ProgrammeOverviewTest, ShortTextsAreCutBetweenCharacters) {
  TwoChannels();
  std::string umlauts;
  // A cut after 77 bytes would fall in the middle of the 39th character; counted in characters, 77
  // of the 78 remain, each written as a numeric entity.
  for (int i = 0; i < 78; ++i) umlauts += "\xC3\xA4";  // 78 characters, 156 bytes
  fake_.eventArray = {EventRow(EncodeDate(2026, 12, 16), EncodeTime(1, 0), umlauts, "T", "")};
  const auto lines = Run("", {"<!-- START BLOCK : epgloop -->", "{subtitle}", "<!-- END BLOCK : epgloop -->"});
  ASSERT_EQ(lines.size(), 1u);
  std::string expected = " - ";
  for (int i = 0; i < 77; ++i) expected += "&#xe4;";
  EXPECT_EQ(lines[0], expected + "...");
}

TEST_F(ProgrammeOverviewTest, EmptyFavouritesShowNoChannelInsteadOfFailing) {
  TwoChannels();
  // No favourites are set up, so no channel is offered and even the waiting entry is not shown.
  server_.settings.UseFav = true;
  fake_.eventArray = {EventRow(EncodeDate(2026, 12, 16), EncodeTime(1, 0), "", "T", "")};
  EXPECT_EQ(Run(""), (std::vector<std::string>{"P||"}));
}

TEST(GuideLinks, NamesAreUrlEncodedByteByByte) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Letters, digits and the dot stay; the other bytes in this table become % and two hex digits,
  // including those of _ and -. A space is %20 and not a plus sign, and the two bytes of ä give
  // %C3%A4.
  const Case cases[] = {
      {"Das Erste.png", "Das%20Erste.png"},
      {"ProSieben_MAXX-HD.png", "ProSieben%5FMAXX%2DHD.png"},
      {"\xC3\xA4rte/..", "%C3%A4rte%2F.."},
      {"a&b=c%d", "a%26b%3Dc%25d"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(pages::UrlEncodeName(c.in), c.out) << c.in;
}

}  // namespace
