// The reference viewer's model without its socket: timer runs, guide windows and the
// fixture formats.
#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "tests/viewer/sim_process.h"
#include "viewer-sim/fixture_error.h"
#include "platform/datetime.h"
#include "viewer-sim/guide_data.h"
#include "viewer-sim/sim_viewer.h"
#include "viewer-sim/timer_store.h"
#include "viewer-sim/tsv_table.h"

namespace {

using sim::SimTimer;

constexpr double kMonday = 46370;  // 14 Dec 2026
constexpr double kHour = 1.0 / 24;

TEST(SimTimerTest, RunsAtCoversOvernightAndWeeklyRuns) {
  SimTimer once;
  // An end that lies before the start in the day belongs to the next day: from 22:00 to 00:30 the
  // run lasts two and a half hours.
  once.date = kMonday;
  once.startTime = 22 * kHour;
  once.endTime = 0.5 * kHour;  // 00:30 the next day
  SimTimer weekly = once;
  weekly.startTime = 20 * kHour;
  weekly.endTime = 21 * kHour;
  // One place for each weekday, Sunday first; a dash leaves the day out. Places 0 and 3 are set.
  weekly.days = "T--T---";  // Sunday and Wednesday
  SimTimer disabled = once;
  disabled.enabled = false;

  // Counted from the Monday, +2 is the Wednesday, +6 the Sunday and +3 the Thursday. The day at -5
  // is a Wednesday too, but it lies before the timer's date. The start belongs to the run, the end
  // does not.
  const struct { const SimTimer* timer; double at; bool runs; const char* what; } cases[] = {
      {&once, kMonday + 22 * kHour, true, "at its start"},
      {&once, kMonday + 1 + 0.25 * kHour, true, "after midnight"},
      {&once, kMonday + 1 + 0.5 * kHour, false, "at its end"},
      {&once, kMonday + 21.9 * kHour, false, "before"},
      {&once, kMonday + 7 + 22.5 * kHour, false, "a one-time timer a week later"},
      {&disabled, kMonday + 23 * kHour, false, "disabled"},
      {&weekly, kMonday + 2 + 20.5 * kHour, true, "on a set weekday"},
      {&weekly, kMonday + 6 + 20.5 * kHour, true, "on the other set weekday"},
      {&weekly, kMonday + 3 + 20.5 * kHour, false, "on a weekday not set"},
      {&weekly, kMonday - 5 + 20.5 * kHour, false, "before its first date"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.timer->RunsAt(c.at), c.runs) << c.what;
}

TEST(GuideDataTest, OverlappingWindows) {
  sim::GuideData g;
  auto add = [&](double start, double hours, const char* title) {
    sim::GuideEntry e;
    e.start = start;
    e.duration = hours * kHour;
    e.title = title;
    g.Add(7, e);
  };
  add(kMonday + 12 * kHour, 1, "B");
  add(kMonday + 10 * kHour, 2, "A");
  add(kMonday + 13 * kHour, 3, "C");
  add(kMonday + 13.5 * kHour, 0.5, "D");  // overlaps C, as XMLTV guides may
  // The entries went in out of order, B before A. After Finish they come back by start time, which
  // the expected strings rely on.
  g.Finish();
  auto titles = [&](double from, double to) {
    std::string out;
    for (auto* e : g.Overlapping(7, from, to)) out += e->title;
    return out;
  };
  // Equal bounds ask for one moment. A ends exactly at 12:00 and is left out, while B starts then
  // and is in.
  EXPECT_EQ(titles(kMonday + 12 * kHour, kMonday + 12 * kHour), "B");
  EXPECT_EQ(titles(kMonday + 11 * kHour, kMonday + 12.5 * kHour), "AB");
  // At 13:45 both C (13:00 to 16:00) and D (13:30 to 14:00) are running.
  EXPECT_EQ(titles(kMonday + 13.75 * kHour, kMonday + 13.75 * kHour), "CD");
  // An upper bound of 0 leaves the window open, so everything still running at 12:30 or starting
  // later is returned.
  EXPECT_EQ(titles(kMonday + 12.5 * kHour, 0), "BCD");
  EXPECT_EQ(titles(kMonday + 20 * kHour, 0), "");
  EXPECT_TRUE(g.Overlapping(8, 0, 0).empty());
}

TEST(TsvTableTest, CellsRoundTripAndFaultsNameTheLine) {
  simtest::TempDir dir;
  const auto file = dir.Path() / "t.tsv";
  // Holds a real tab and also a backslash followed by "t". Both must survive, so the writer has to
  // escape the backslash as well.
  const std::string awkward = "tab\there, line\nbreak, back\\slash \\t literal";
  sim::WriteTsv(file, {"a", "b"}, {{awkward, "today+1 06:30"}, {"", "today"}});
  auto t = sim::TsvTable::Read(file, {"a"});
  ASSERT_EQ(t.Records().size(), 2u);
  EXPECT_EQ(t.Text(t.Records()[0], "a"), awkward);
  // The fraction of the reference time is dropped before the offset is added: 0.7 of Monday still
  // gives Tuesday 06:30, and plain "today" gives midnight.
  EXPECT_DOUBLE_EQ(t.DateTime(t.Records()[0], "b", kMonday + 0.7), kMonday + 1 + 6.5 * kHour);
  EXPECT_DOUBLE_EQ(t.DateTime(t.Records()[1], "b", kMonday + 0.7), kMonday);

  simtest::WriteFile(file, "# comment\nname\tn\n\nx\t12\ny\tzwölf\n");
  auto bad = sim::TsvTable::Read(file, {"name"});
  EXPECT_EQ(bad.Int(bad.Records()[0], "n", 0, 99), 12);
  try {
    bad.Int(bad.Records()[1], "n", 0, 99);
    FAIL() << "no error for a text in a number column";
  } catch (const sim::FixtureError& e) {
    EXPECT_EQ(e.line, 5);
    EXPECT_NE(std::string(e.what()).find("t.tsv:5"), std::string::npos) << e.what();
  }
}

// The demo depends on the committed sample: it must load, and loading must not write
// into it.
TEST(SampleFixtureTest, LoadsWholeAndLeavesTheFixturesAlone) {
  const std::filesystem::path sample = std::filesystem::path(TELARION_SOURCE_DIR) / "viewer-sim/fixtures/sample";
  // Compares the paths only, so it notices files added or removed, not changed contents. Sorted,
  // because the iterator promises no order.
  auto listing = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(sample))
      if (e.path().string().find("/media") == std::string::npos) names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto before = listing();
  // Gives the viewer a folder apart from the sample for its state.
  simtest::TempDir state;
  sim::SimViewer v;
  const double now = platform::Now();
  v.Load(sample, state.Path(), now);
  EXPECT_GE(v.Channels().Count(), 40);
  EXPECT_EQ(v.Channels().FavouriteArray().size(), v.Channels().Favourites().size());
  for (const auto& row : v.Channels().FavouriteArray())
    EXPECT_FALSE(viewer::ValueAsText(row[1]).empty()) << viewer::ValueAsText(row[2]);
  const auto& first = v.Channels().Channels()[0];
  auto guide = v.Guide().Overlapping(first.ChannelKey(), std::floor(now), 0);
  ASSERT_FALSE(guide.empty());
  // The window runs from today's midnight without an upper bound; the last programme must reach at
  // least 14 days beyond it.
  EXPECT_GE(guide.back()->End(), std::floor(now) + 14);
  EXPECT_EQ(v.Timers().Count(), 3);
  EXPECT_EQ(v.Recordings().Count(), 3);
  EXPECT_FALSE(v.Teletext().Get(100, 0).empty());
  EXPECT_EQ(listing(), before);
}

}  // namespace
