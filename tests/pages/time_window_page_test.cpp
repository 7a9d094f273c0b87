/*
 * Tests the guide page that lists what runs in a chosen span of time, from the channel flags and
 * the window calculation up to the finished page. The page tests add channels and entries to a
 * fake guide, load the channels, then run the handler with a query and compare the template's
 * lines. The fake also records each guide request, which shows the exact window asked for and
 * which channels were skipped. Channels and entries must be added before LoadChannels and Run in
 * each test. The last test compares pages from kept guide answers with pages from fresh ones.
 */
#include <string>
#include <vector>

#include "platform/regional.h"
#include "portico/pages/guide/channel_filter.h"
#include "portico/pages/guide/programme_overview.h"
#include "portico/pages/guide/time_window.h"
#include "portico/pages/guide/time_window_page.h"
#include "tests/pages/all_channel_guide_fixture.h"

using platform::EncodeDate;
using platform::EncodeTime;
using platform::FloatToText;

namespace {

// Blocks nest as group, channel, entry, so a channel can be placed only inside an open group and
// an entry only inside an open channel. The M line carries the form values and stands outside all
// loops.
const std::vector<std::string> kDaylist = {
    "M{cbtoday}|{cbNow}|{cbtime}|{fromnow}|{now}|{displaytype}",
    "<!-- START BLOCK : grouploop -->",
    "G{groupname}",
    "<!-- START BLOCK : dayloop -->",
    "D{title}|{channellogo}|{showfirst}",
    "<!-- START BLOCK : epgloop -->",
    "E{starttime}|{epgtitle}|{subtitle}|{infurl}|{recurl}",
    "<!-- START BLOCK : even -->",
    "even",
    "<!-- END BLOCK : even -->",
    "<!-- START BLOCK : uneven -->",
    "uneven",
    "<!-- END BLOCK : uneven -->",
    "<!-- END BLOCK : epgloop -->",
    "<!-- END BLOCK : dayloop -->",
    "<!-- END BLOCK : grouploop -->",
};

TEST(ChannelFilter, FlagsLeaveOutHiddenAndTheKindsNotShown) {
  struct Case {
    uint32_t flags;
    bool showTV, showRadio, shown;
  };
  // In these cases 8 marks television and its absence radio, while 2 hides the channel whatever
  // else is set: 10 is 8 + 2, a hidden television channel.
  const Case cases[] = {
      {8, true, true, true},    {0, true, true, true},    // television, radio
      {10, true, true, false},  {2, true, true, false},   // hidden from the guide
      {8, false, true, false},  {0, false, true, true},   // no television
      {8, true, false, true},   {0, true, false, false},  // no radio
      {8, false, false, false}, {0, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.flags) + (c.showTV ? " tv" : "") + (c.showRadio ? " radio" : ""));
    EXPECT_EQ(pages::ShownByFlags(c.flags, c.showTV, c.showRadio), c.shown);
  }
}

TEST(TimeWindow, ModesGiveTheirWindows) {
  const double day = EncodeDate(2026, 12, 16);
  const double now = day + EncodeTime(22, 30);
  // Times count in days, so a second is 1 / 86400. An open-ended window stops at day + 1 - second,
  // which is 23:59:59 and still today.
  const double second = 1 / 86400.0;
  struct Case {
    int mode;
    std::string text;
    int showhours;
    double from, to;
  };
  // Modes 1 and 2 give a single moment, with from equal to to, and ignore showhours even when it
  // is 3. The others span showhours, or run to the end of the day when it is zero or negative.
  // With mode 0, 22:30 plus 3 hours ends at 01:30 tomorrow.
  const Case cases[] = {
      {0, "20:00", 3, day + EncodeTime(20, 0), day + EncodeTime(23, 0)},
      {0, "22:30", 3, now, day + 1 + EncodeTime(1, 30)},       // into tomorrow
      {0, "20:00", 0, day + EncodeTime(20, 0), day + 1 - second},  // to the end of today
      {0, "20:00", -2, day + EncodeTime(20, 0), day + 1 - second},
      {0, "late", 0, now, day + 1 - second},                   // not a time: now
      {1, "", 3, now, now},
      {2, "6:15", 3, day + EncodeTime(6, 15), day + EncodeTime(6, 15)},
      {2, "", 3, now, now},
      {-1, "", 0, now, day + 1 - second},                      // no mode: from now
      {7, "7", 2, day + EncodeTime(7, 0), day + EncodeTime(9, 0)},  // any other mode reads itself as a time
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " '" + c.text + "' " + std::to_string(c.showhours));
    const pages::TimeWindow w = pages::WindowFor(c.mode, c.text, now, c.showhours);
    // A tolerance of 1e-9 days is under a tenth of a millisecond, enough for rounding in the sums
    // but not for a wrong second.
    EXPECT_NEAR(w.from, c.from, 1e-9);
    EXPECT_NEAR(w.to, c.to, 1e-9);
  }
}

class TimeWindowPageTest : public AllChannelGuideTest {};

TEST_F(TimeWindowPageTest, ModesSetTheFormAndTheWindowAsked) {
  AddChannel("A", 100, "News");
  // One entry covering the whole day makes the tests that use the current time independent of when
  // they run.
  AddEntry(100, 0, 0, 24 * 60, "All day");
  LoadChannels();
  server_.settings.Showhours = 2;
  struct Case {
    std::string params;
    std::string formLine;
    double from, to;  // -1: now
  };
  // Showhours is 2, so 20:00 asks up to 22:00. The escaped query time "6:05%20PM" is read as 18:05
  // but shown as typed; "<b>" is no time, so the window falls back to now while the form shows it
  // escaped.
  const Case cases[] = {
      {"BYTIME=0&fromtime=20:00", "Mchecked|||20:00||block", today_ + EncodeTime(20, 0), today_ + EncodeTime(22, 0)},
      {"BYTIME=1", "M|checked||||block", -1, -1},
      {"BYTIME=2&time=6:05%20PM", "M||checked||6:05 PM|block", today_ + EncodeTime(18, 5), today_ + EncodeTime(18, 5)},
      {"BYTIME=2&time=%3Cb%3E", "M||checked||&lt;b&gt;|block", -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    // The fake collects calls across runs; clearing lets the size check below count this request
    // alone.
    guide_.eventArrayCalls.clear();
    // The page reads the clock itself, so its value can only be bracketed by readings taken just
    // before and after.
    const double before = platform::Now();
    const auto lines = Run(pages::TimeWindowPage, kDaylist, c.params);
    const double after = platform::Now();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], c.formLine);
    ASSERT_EQ(guide_.eventArrayCalls.size(), 1u);
    const auto& call = guide_.eventArrayCalls[0];
    EXPECT_EQ(call.key, Key(100));
    if (c.from < 0) {
      EXPECT_GE(call.from, before - 1e-6);
      EXPECT_LE(call.from, after + 1e-6);
      // Exact equality holds because both ends must come from one clock reading; two readings
      // could differ slightly.
      EXPECT_EQ(call.to, call.from);
    } else {
      EXPECT_NEAR(call.from, c.from, 1e-9);
      EXPECT_NEAR(call.to, c.to, 1e-9);
    }
  }
  // Without a mode the form is hidden and the window starts now.
  guide_.eventArrayCalls.clear();
  const double before = platform::Now();
  const auto lines = Run(pages::TimeWindowPage, kDaylist, "");
  ASSERT_FALSE(lines.empty());
  // The expected text comes from the recorded window start, not from a new clock reading, so a
  // minute change during the run cannot break the test.
  const std::string fromnow = platform::FormatDateTime("hh:nn", guide_.eventArrayCalls.at(0).from);
  EXPECT_EQ(lines[0], "Mchecked|||" + fromnow + "||none");
  EXPECT_GE(guide_.eventArrayCalls[0].from, before - 1e-6);
  // Showhours is still 2, hence 2 / 24 of a day.
  EXPECT_NEAR(guide_.eventArrayCalls[0].to, guide_.eventArrayCalls[0].from + 2 / 24.0, 1e-9);
}

TEST_F(TimeWindowPageTest, ChannelsGroupedByCategoryWithTheFirstGroupOpen) {
  AddChannel("A", 100, "News");
  AddChannel("B", 200, "News");
  AddChannel("A again", 100, "News", 8, 0, -1);  // the same guide channel as A
  AddChannel("Hidden", 300, "News", 10);
  AddChannel("Quiet", 400, "Sport");              // guide data, none in the window
  // Links use the position among all loaded channels, counting the repeated, hidden and empty
  // ones: A is 0, B is 1 and C is 5.
  AddChannel("C", 500, "Film");
  AddEntry(100, 20, 0, 30, "A1");
  AddEntry(100, 20, 30, 60, "A2");
  AddEntry(100, 21, 30, 30, "A3");
  AddEntry(200, 20, 0, 90, "B1");
  AddEntry(300, 20, 0, 90, "H1");
  AddEntry(400, 6, 0, 30, "Q1");
  AddEntry(500, 19, 0, 180, "C1");
  LoadChannels();
  server_.settings.Showhours = 2;
  const std::string suffix = " | " + platform::FormatLongDate(today_);
  // The link's time is the middle of the entry, not its start. Dividing minutes by 2880, twice the
  // minutes of a day, adds half the length: 30 minutes from 20:00 give 20:15.
  auto link = [&](double start, int minutes, int position) {
    return "epg_details.html?aktion=epg_details&time=" + FloatToText(start + minutes / 2880.0) +
           "&channel=" + std::to_string(position);
  };
  auto row = [&](int h, int m, int minutes, const std::string& title, int position) {
    const double start = today_ + EncodeTime(h, m);
    // "epg_details.html?aktion=epg_details" has 35 characters, so substr keeps only the time and
    // channel parameters, which the timer link shares.
    const std::string rec = "timer_new.html?aktion=timer_new" + link(start, minutes, position).substr(35) + "&silent=1";
    return "E" + platform::FormatDateTime("t - ", start) + platform::FormatShortTime(start + minutes / 1440.0) + "|" +
           title + "||" + link(start, minutes, position) + "|" + rec;
  };
  // The window is 20:00 to 22:00. C1 began at 19:00 and is listed because it is still running,
  // while Q1 at 06:00 is not, so Sport gets no group line at all. Both News channels are open with
  // "block"; Film is the second group shown and stays closed with "none".
  EXPECT_EQ(Run(pages::TimeWindowPage, kDaylist, "BYTIME=0&fromtime=20:00"),
            (std::vector<std::string>{
                "Mchecked|||20:00||block",
                "GNews",
                "DA" + suffix + "||block",
                row(20, 0, 30, "A1", 0), "even",
                row(20, 30, 60, "A2", 0), "uneven",
                row(21, 30, 30, "A3", 0), "even",
                "DB" + suffix + "||block",
                row(20, 0, 90, "B1", 1), "even",  // each channel counts its rows from 0
                "GFilm",
                "DC" + suffix + "||none",
                row(19, 0, 180, "C1", 5), "even",
            }));
  // The second listing of A is not even asked for its guide, nor the hidden channel.
  std::vector<int64_t> asked;
  for (const auto& call : guide_.eventArrayCalls) asked.push_back(call.key);
  // Quiet is asked for although it adds nothing to the page: only the answer can tell that its
  // window is empty.
  EXPECT_EQ(asked, (std::vector<int64_t>{Key(100), Key(200), Key(400), Key(500)}));
}

TEST_F(TimeWindowPageTest, AFailureWhileFillingSendsWhatWasFilled) {
  AddChannel("A", 100, "News");
  AddChannel("B", 200, "Film");
  AddEntry(100, 0, 0, 24 * 60, "A1");
  AddEntry(200, 0, 0, 24 * 60, "B1");
  LoadChannels();
  // The viewer fails at the second channel.
  guide_.failAtCall = 1;
  // failAtCall counts from 0, so 1 lets channel A succeed and fails at B.
  auto lines = Run(pages::TimeWindowPage, kDaylist, "BYTIME=1");
  // The five lines are the form, the group, the channel, its entry and "even". The Film group must
  // not appear, since its only channel failed.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1], "GNews");
  EXPECT_EQ(lines[4], "even");
  // Switches the planned failure off, so that the runs below end early for their own reasons.
  guide_.failAtCall = -1;

  // A channel without category opens no group; a template that nests the channel in the
  // group then cannot place it, and the page ends there.
  viewer::ClearChannels();
  // The fake's own channel list is emptied too, so that LoadChannels brings in just the two
  // channels added next.
  guide_.channels.clear();
  AddChannel("Loose", 100, "");
  AddChannel("B", 200, "Film");
  LoadChannels();
  lines = Run(pages::TimeWindowPage, kDaylist, "BYTIME=1");
  // B has a category and could be placed, but it comes after Loose, where filling has already
  // stopped.
  EXPECT_EQ(lines, (std::vector<std::string>{"M|checked||||block"}));

  // A template without `epgloop`: only the form.
  lines = Run(pages::TimeWindowPage, {"M{displaytype}|{showfirst}", "<!-- START BLOCK : dayloop -->", "D{title}",
                                      "<!-- END BLOCK : dayloop -->"},
              "BYTIME=1");
  EXPECT_EQ(lines, (std::vector<std::string>{"Mblock|"}));
}

TEST_F(TimeWindowPageTest, EmptyCategoriesKeepTheFirstSectionOpenInAFlatTemplate) {
  // Channels without category first, then a category: all of them belong to the first group.
  AddChannel("Loose", 100, "");
  AddChannel("A", 200, "News");
  AddChannel("B", 300, "Film");
  for (int sid : {100, 200, 300}) AddEntry(sid, 0, 0, 24 * 60, "E" + std::to_string(sid));
  LoadChannels();
  const std::vector<std::string> flat = {"<!-- START BLOCK : grouploop -->", "G{groupname}",
                                         "<!-- END BLOCK : grouploop -->", "<!-- START BLOCK : dayloop -->",
                                         "D{showfirst}", "<!-- START BLOCK : epgloop -->",
                                         "<!-- END BLOCK : epgloop -->", "<!-- END BLOCK : dayloop -->"};
  // The two loops stand side by side here, so all group lines come before all channel lines. The
  // three D lines are Loose, A and B: Loose and A are both open because News is the first group to
  // begin, and only Film starts a second one.
  EXPECT_EQ(Run(pages::TimeWindowPage, flat, "BYTIME=1"),
            (std::vector<std::string>{"GNews", "GFilm", "Dblock", "Dblock", "Dnone"}));
}

TEST_F(TimeWindowPageTest, NothingWhileTheViewerIsNotConnected) {
  AddChannel("A", 100, "News");
  AddEntry(100, 0, 0, 24 * 60, "A1");
  LoadChannels();
  viewer::ViewerSession::SetConnected(false);
  // Even the form values stay empty, so the check comes before the page fills anything, and no
  // guide request goes out.
  EXPECT_EQ(Run(pages::TimeWindowPage, kDaylist, "BYTIME=1"), (std::vector<std::string>{"M|||||"}));
  EXPECT_TRUE(guide_.eventArrayCalls.empty());
}

// Guide answers that the viewer client keeps are shown from values made once for them: the
// pages are the same as from fresh answers, also for a later part of a kept answer and after
// the regional formats change.
TEST_F(TimeWindowPageTest, KeptAnswersGiveTheSamePages) {
  AddChannel("A", 100, "News");
  for (double day : {today_, today_ + 1}) {
    auto& first = AddEntry(100, 1, 0, 60, "News & <Weather>", day);
    // Cut after the 77th character, a two-byte one.
    first.subtitle = std::string(75, 'x') + "\u00e4\u00f6\u00fc";
    first.description = "Say \"hi\"\tnow";
    AddEntry(100, 2, 0, 30, "Film", day);  // starts where the one before ends; no texts
    auto& third = AddEntry(100, 3, 0, 60, "Caf\xe9 <1>", day);
    third.charset = 2;
    third.subtitle = "  padded  ";
    AddEntry(100, 13, 0, 60, "Afternoon", day).content = 16;
  }
  LoadChannels();
  // With 0 hours the window runs to the end of the day, so a start at 00:00 takes all four entries
  // of today and one at 12:00 only the afternoon one.
  server_.settings.Showhours = 0;
  server_.settings.ShowRecWin = true;
  // Both templates below share this entry block, so the same values are compared in the time
  // window and in the programme overview. Its even and uneven blocks are empty and add no lines.
  const std::vector<std::string> entry = {
      "<!-- START BLOCK : epgloop -->",
      "E{starttime}|{epgtitle}|{subtitlelong}|{subtitle}|{epgdetail}|{infurl}{infurl1}|{recurl}|{doclose}",
      "<!-- START BLOCK : even -->", "<!-- END BLOCK : even -->",
      "<!-- START BLOCK : uneven -->", "<!-- END BLOCK : uneven -->",
      "<!-- END BLOCK : epgloop -->"};
  std::vector<std::string> daylist = {"<!-- START BLOCK : grouploop -->", "<!-- START BLOCK : dayloop -->", "D{title}"};
  daylist.insert(daylist.end(), entry.begin(), entry.end());
  daylist.insert(daylist.end(), {"<!-- END BLOCK : dayloop -->", "<!-- END BLOCK : grouploop -->"});
  std::vector<std::string> overview = {"<!-- START BLOCK : chanloop -->", "<!-- END BLOCK : chanloop -->",
                                       "<!-- START BLOCK : dayloop -->", "D{title}"};
  overview.insert(overview.end(), entry.begin(), entry.end());
  overview.push_back("<!-- END BLOCK : dayloop -->");
  // A braced list is evaluated from left to right, so the page from midnight is always made before
  // the one from noon, which needs only a later part of the same day.
  const auto pages = [&] {
    return std::vector<std::vector<std::string>>{Run(pages::TimeWindowPage, daylist, "BYTIME=0&fromtime=00:00"),
                                                 Run(pages::TimeWindowPage, daylist, "BYTIME=0&fromtime=12:00"),
                                                 Run(pages::ProgrammeOverviewPage, overview, "")};
  };
  const char* const locales[] = {"en_US", "de_DE"};
  std::vector<std::vector<std::vector<std::string>>> fresh;
  // The reference pages for both locales must be made before keepAnswers is switched on; otherwise
  // kept values would be compared with themselves.
  for (const char* locale : locales) {
    platform::SetProcessRegionalSettings(platform::RegionalSettings::ForLocale(locale));
    fresh.push_back(pages());
  }
  guide_.keepAnswers = true;
  for (size_t l = 0; l < std::size(locales); ++l) {
    platform::SetProcessRegionalSettings(platform::RegionalSettings::ForLocale(locales[l]));
    // Repeating the pages makes later rounds draw on answers from earlier ones, and de_DE begins
    // with answers already used under en_US, so text formatted for the old locale would show up as
    // a difference.
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(std::string(locales[l]) + " round " + std::to_string(round));
      EXPECT_EQ(pages(), fresh[l]);
    }
  }
  // What was compared: every entry of today, then only the afternoon one; times and numbers
  // in each locale's own form; escaped texts, a cut short text, a short text kept as it is.
  ASSERT_EQ(fresh[0][0].size(), 5u);
  EXPECT_EQ(fresh[0][1].size(), 2u);
  EXPECT_NE(fresh[0][1][1].find("|Afternoon|"), std::string::npos) << fresh[0][1][1];
  EXPECT_NE(fresh[0][0][1], fresh[1][0][1]);
  EXPECT_NE(fresh[0][0][1].find("&#x22;hi&#x22;"), std::string::npos) << fresh[0][0][1];
  EXPECT_NE(fresh[0][0][1].find("&#xf6;...|"), std::string::npos) << fresh[0][0][1];
  // The single byte \xe9 passes through unchanged while the angle brackets are escaped. The short
  // subtitle keeps its outer blanks, and the {subtitle} form puts " - " in front of it.
  EXPECT_NE(fresh[0][0][3].find("|Caf\xe9 &lt;1&gt;|  padded  | -   padded  |"), std::string::npos);
}

}  // namespace
