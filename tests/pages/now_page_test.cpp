/*
 * Renders the page of what is on at one moment on all channels and compares its output line by
 * line with what the fake guide holds. Two templates split the work: kGrid shows only how cells,
 * fillers and row breaks follow each other, kCell the texts and links of a cell. A test adds its
 * channels and entries first, then calls LoadChannels, then Run with a query string. Failures of
 * the guide or the template leave the page function as exceptions and are tested last.
 */
#include <string>
#include <vector>

#include "platform/regional.h"
#include "portico/pages/guide/now_page.h"
#include "tests/pages/all_channel_guide_fixture.h"

using platform::EncodeTime;
using platform::FloatToText;

namespace {

const std::vector<std::string> kGrid = {
    "N{now}",
    "<!-- START BLOCK : chanloop -->",
    "R",
    "<!-- START BLOCK : dayloop -->",
    "C{progname}",
    "<!-- END BLOCK : dayloop -->",
    "<!-- START BLOCK : epgloop -->",
    "F",
    "<!-- END BLOCK : epgloop -->",
    "<!-- END BLOCK : chanloop -->",
};

const std::vector<std::string> kCell = {
    "<!-- START BLOCK : chanloop -->",
    "<!-- START BLOCK : dayloop -->",
    "{proglink}|{progname}|{channellogo}|{start}|{longdate}|{title}",
    "{subtitle}|{subtitlelong}|{epgdetail}",
    "{infurl1}|{switchurl}|{recurl}|{doclose}",
    "<!-- END BLOCK : dayloop -->",
    "<!-- START BLOCK : epgloop -->",
    "<!-- END BLOCK : epgloop -->",
    "<!-- END BLOCK : chanloop -->",
};

class NowPageTest : public AllChannelGuideTest {};

TEST_F(NowPageTest, RowsOfThreeWithFillersAndTheLastChannelInARowOfItsOwn) {
  struct Case {
    int channels;
    std::vector<std::string> grid;  // after the "N" line
  };
  // The last channel opens a new row, and before each row break come as many fillers as the row
  // has cells. With 4 channels, C1 to C3 fill a row, three F follow and C4 stands alone. With 1
  // channel the first row stays empty, hence two R in a row.
  const Case cases[] = {
      {1, {"R", "R", "C1"}},
      {2, {"R", "C1", "F", "R", "C2"}},
      {3, {"R", "C1", "C2", "F", "F", "R", "C3"}},
      {4, {"R", "C1", "C2", "C3", "F", "F", "F", "R", "C4"}},
      {7, {"R", "C1", "C2", "C3", "F", "F", "F", "R", "C4", "C5", "C6", "F", "F", "F", "R", "C7"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channels);
    // All cases share one fixture, so the loaded list and the fake guide are emptied first;
    // otherwise channels of earlier cases would be counted again.
    viewer::ClearChannels();
    guide_.channels.clear();
    guide_.events.clear();
    for (int i = 1; i <= c.channels; ++i) {
      AddChannel(std::to_string(i), 100 + i);
      // An entry of 24 hours from midnight is running whatever the clock says, which the empty
      // query needs.
      AddEntry(100 + i, 0, 0, 24 * 60, "All day");
    }
    LoadChannels();
    auto lines = Run(pages::NowPage, kGrid, "");
    ASSERT_FALSE(lines.empty());
    // The N line holds the current time, which differs from run to run.
    lines.erase(lines.begin());
    EXPECT_EQ(lines, c.grid);
  }
}

TEST_F(NowPageTest, ChannelsWithoutAnEntryAtTheMomentLeaveNoCell) {
  AddChannel("A", 101);
  AddChannel("A twice", 101, "", 8, 0, -1);  // the same guide channel
  AddChannel("Radio", 102, "", 0);
  AddChannel("Later", 103);
  AddChannel("B", 104);
  AddEntry(101, 20, 0, 60, "News");
  AddEntry(102, 20, 0, 60, "Talk");
  AddEntry(103, 21, 0, 60, "Film");
  AddEntry(104, 19, 30, 60, "Quiz");
  LoadChannels();
  // Talk runs at 20:15 too, but with radio hidden its channel gets no cell and the guide is not
  // even asked for it.
  server_.settings.ShowRadio = false;
  // News (20:00-21:00) and Quiz (19:30-20:30) are running, Film starts only at 21:00, so two cells
  // remain.
  EXPECT_EQ(Run(pages::NowPage, kGrid, "time=20:15"),
            (std::vector<std::string>{"N8:15 PM", "R", "CA", "F", "R", "CB"}));
  // Every channel that takes part is asked for the moment itself, once.
  std::vector<int64_t> asked;
  for (const auto& call : guide_.eventArrayCalls) {
    asked.push_back(call.key);
    EXPECT_NEAR(call.from, today_ + EncodeTime(20, 15), 1e-9);
    EXPECT_EQ(call.to, call.from);
  }
  EXPECT_EQ(asked, (std::vector<int64_t>{Key(101), Key(103), Key(104)}));
}

TEST_F(NowPageTest, CellCarriesTheEntryAndTheAdministratorsLinks) {
  AddChannel("Zero", 100);
  AddChannel("A & B", 101);
  AddChannel("Last", 102);
  auto& e = AddEntry(101, 20, 0, 60, "Tom & Jerry");
  // 78 characters, one more than subtitle keeps: it shows 77 and three dots, subtitlelong all 78.
  e.subtitle = std::string(77, 's') + "t";
  e.description = "<b>";
  LoadChannels();
  const double start = today_ + EncodeTime(20, 0);
  // The links carry the middle of the entry, 20:30 for 20:00-21:00, and the channel's position in
  // the list.
  const std::string p = "&time=" + FloatToText(start + EncodeTime(0, 30)) + "&channel=1";
  const std::string head = viewer::ChannelAt(viewer::AllChannels(), 1).EPGID + "|A &amp; B||8:00 PM - 9:00 PM|" +
                           platform::FormatLongDate(start) + "|Tom &amp; Jerry";
  const std::string texts = std::string(77, 's') + "...|" + e.subtitle + "|&lt;b&gt;";
  struct Case {
    uint8_t rights;
    bool showRecWin;
    std::string links;
  };
  const Case cases[] = {
      {12, true,
       "epg_details.html?aktion=epg_details" + p + "|index.html?switch=1|timer_new.html?aktion=timer_new" + p +
           "&silent=1|;window.close();"},
      {12, false,
       "epg_details.html?aktion=epg_details" + p + "|index.html?switch=1|timer_add.html?aktion=timer_add" + p +
           "&silent=1|"},
      {2, true, "epg_details.html?aktion=epg_details" + p + "|||"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rights));
    client_->Rights = c.rights;
    server_.settings.ShowRecWin = c.showRecWin;
    EXPECT_EQ(Run(pages::NowPage, kCell, "time=20:30"), (std::vector<std::string>{head, texts, c.links}));
  }
}

TEST_F(NowPageTest, AFailureEndsTheRequest) {
  AddChannel("A", 101);
  AddEntry(101, 0, 0, 24 * 60, "All day");
  LoadChannels();
  auto page = Template(kGrid);
  // Calls count from 0, so the very first guide call fails; -1 switches this off.
  guide_.failAtCall = 0;
  EXPECT_THROW(RunPage(pages::NowPage, *page), viewer::ViewerError);
  guide_.failAtCall = -1;
  // A template without `dayloop`.
  page = Template({"N{now}", "<!-- START BLOCK : chanloop -->", "<!-- END BLOCK : chanloop -->"});
  EXPECT_THROW(RunPage(pages::NowPage, *page), std::exception);
}

}  // namespace
