/*
 * Runs the recording list, delete, refresh and clean-up handlers against a fake viewer holding two
 * recordings, and checks the rendered lines, the redirects and what the fake was asked to do. The
 * Page helper sends each request through the same list template, so a handler that redirects can
 * be called just like one that renders. The fake keeps its sort order, deletions and commands for
 * the whole of a test, so later expectations build on earlier calls. The sort order is followed
 * from the query, through the viewer, into the links of the next page.
 */
#include <string>
#include <vector>

#include "portico/pages/recordings/recording_pages.h"
#include "tests/pages/guide_pages_fixture.h"

using platform::EncodeDate;
using platform::EncodeTime;
using portico::PageResult;
using testsupport::FakeRecording;

namespace {

// The L line stands outside the loop and appears once even with no recordings; R repeats for each
// recording, followed by E or U from the nested block, starting with E for the first.
const std::vector<std::string> kList = {
    "L{linkrefresh}|{linkcleanup}|{dsort}|{csort}|{tsort}",
    "<!-- START BLOCK : chanloop -->",
    "R{date}|{lngnew}|{channel}|{name}|{infurl}|{streamurl}|{delurl}|{id}",
    "<!-- START BLOCK : even -->",
    "E",
    "<!-- END BLOCK : even -->",
    "<!-- START BLOCK : uneven -->",
    "U",
    "<!-- END BLOCK : uneven -->",
    "<!-- END BLOCK : chanloop -->",
};

class RecordingPagesTest : public GuidePagesTest {
 protected:
  void SetUp() override {
    GuidePagesTest::SetUp();
    // Only the recording without a play count shows this text; film, played twice, leaves the
    // field empty.
    server_.language.lines = {"lngnew=new!"};
    FakeRecording film;
    film.id = 31;
    film.channel = "Kino & Co";
    film.title = "Film <1>";
    film.filename = "/rec/film.ts";
    // Times are days with a fraction, so a date and a time of day can be added: 20:15 adds 20.25 /
    // 24 = 0.84375.
    film.startTime = EncodeDate(2026, 12, 14) + EncodeTime(20, 15);
    film.playCount = 2;
    // With no title set, the name column falls back to the file name without its directories,
    // "deep sea.ts".
    FakeRecording untitled;
    untitled.id = 32;
    untitled.channel = "Docs";
    untitled.filename = "/var/lib/recordings/deep sea.ts";
    untitled.startTime = EncodeDate(2026, 12, 15) + EncodeTime(6, 5);
    fake_.recordings = {film, untitled};
  }

  // The result is optional because the rendering tests need only the lines; the redirect tests
  // pass a pointer and ignore the lines.
  std::vector<std::string> Page(const portico::PageHandler& handler, const std::string& params,
                                PageResult* result = nullptr) {
    auto page = Template(kList);
    client_->Params = params;
    PageResult r = RunPage(handler, *page);
    if (result) *result = r;
    return Lines(*page);
  }
};

TEST_F(RecordingPagesTest, ListSetsTheDefaultOrderAndShowsEachRecording) {
  EXPECT_EQ(Page(pages::RecordingListPage, "aktion=rec_list"),
            (std::vector<std::string>{
                "Lrec_list.html?aktion=rec_refresh&sort=Time%20desc|rec_list.html?aktion=rec_cleanup&sort=Time%20desc|"
                "Time%20asc|Channel%20asc%2C%20Time%20asc|Title%20asc%2C%20Time%20asc",
                "R14.12. - 20:15||Kino &amp; Co|Film &lt;1&gt;|epg_details.html?aktion=epg_details&recID=31|"
                "streamconfig2.html?aktion=streamconfig2&recid=31|"
                "rec_list.html?aktion=rec_delete&recID=31&sort=Time%20desc|31",
                "E",
                "R15.12. - 06:05|new!|Docs|deep sea.ts|epg_details.html?aktion=epg_details&recID=32|"
                "streamconfig2.html?aktion=streamconfig2&recid=32|"
                "rec_list.html?aktion=rec_delete&recID=32&sort=Time%20desc|32",
                "U",
            }));
  // The query had no sort parameter, so the default must reach the viewer as well as the links.
  EXPECT_EQ(fake_.recordingSortOrder, "Time desc");

  // The page-wide language text of the same name does not mark played recordings as new.
  auto page = Template(kList);
  page->AssignGlobal("lngnew", "global");
  client_->Params = "aktion=rec_list";
  RunPage(pages::RecordingListPage, *page);
  const auto lines = Lines(*page);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1].find("global"), std::string::npos) << lines[1];
  EXPECT_NE(lines[3].find("|new!|"), std::string::npos) << lines[3];
}

TEST_F(RecordingPagesTest, SortLinksReverseOnlyTheSortedColumn) {
  const struct {
    const char* order;
    pages::SortLinks links;
  } cases[] = {
      {"Time desc", {"Time asc", "Channel asc, Time asc", "Title asc, Time asc"}},
      {"Time asc", {"Time desc", "Channel asc, Time asc", "Title asc, Time asc"}},
      {"Channel asc, Time asc", {"Time desc", "Channel desc, Time asc", "Title asc, Time asc"}},
      {"Channel desc, Time asc", {"Time desc", "Channel asc, Time asc", "Title asc, Time asc"}},
      {"Title desc, Time asc", {"Time desc", "Channel asc, Time asc", "Title asc, Time asc"}},
      {"Title asc, Time asc", {"Time desc", "Channel asc, Time asc", "Title desc, Time asc"}},
      {"", {"Time desc", "Channel asc, Time asc", "Title asc, Time asc"}},
      {"channel desc", {"Time desc", "Channel asc, Time asc", "Title asc, Time asc"}},  // case-sensitive
  };
  // Date links start descending, channel and title links ascending. A link departs from that only
  // when the current order is exactly its starting one: "Time desc" turns dsort into "Time asc",
  // while "Channel desc, Time asc" brings csort back to "Channel asc, Time asc".
  for (const auto& c : cases) {
    const pages::SortLinks links = pages::SortLinksFor(c.order);
    EXPECT_EQ(links.dsort, c.links.dsort) << c.order;
    EXPECT_EQ(links.csort, c.links.csort) << c.order;
    EXPECT_EQ(links.tsort, c.links.tsort) << c.order;
  }

  // The order given is passed to the viewer as it stands, also when empty.
  auto lines = Page(pages::RecordingListPage, "aktion=rec_list&sort=Channel+asc%2C+Time+asc");
  // The query's plus signs and %2C are decoded before the viewer gets the order; the links below
  // encode it again with %20 for blanks.
  EXPECT_EQ(fake_.recordingSortOrder, "Channel asc, Time asc");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0],
            "Lrec_list.html?aktion=rec_refresh&sort=Channel%20asc%2C%20Time%20asc|"
            "rec_list.html?aktion=rec_cleanup&sort=Channel%20asc%2C%20Time%20asc|"
            "Time%20desc|Channel%20desc%2C%20Time%20asc|Title%20asc%2C%20Time%20asc");
  // A sort parameter that is present but empty differs from an absent one: no default is put in,
  // and the links carry an empty sort.
  lines = Page(pages::RecordingListPage, "aktion=rec_list&sort=");
  EXPECT_EQ(fake_.recordingSortOrder, "");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0],
            "Lrec_list.html?aktion=rec_refresh&sort=|rec_list.html?aktion=rec_cleanup&sort=|"
            "Time%20desc|Channel%20asc%2C%20Time%20asc|Title%20asc%2C%20Time%20asc");
}

TEST_F(RecordingPagesTest, DeleteRefreshAndCleanUp) {
  PageResult result;
  Page(pages::RecordingDeletePage, "aktion=rec_delete&recID=32&sort=Title+asc", &result);
  EXPECT_EQ(result.kind, PageResult::Kind::Redirect);
  EXPECT_EQ(result.url, "rec_list.html?aktion=rec_list");  // the list opens in the default order again
  EXPECT_EQ(fake_.deletedRecordings, std::vector<int64_t>{32});
  // The fake really removes the recording, so one of the two from SetUp remains.
  ASSERT_EQ(fake_.recordings.size(), 1u);

  // An id that is not a number, or is negative, deletes nothing but still redirects to the list.
  // The recorded deletions therefore still hold just the 32 from above.
  Page(pages::RecordingDeletePage, "aktion=rec_delete&recid=abc", &result);
  Page(pages::RecordingDeletePage, "aktion=rec_delete&recid=-4", &result);
  EXPECT_EQ(fake_.deletedRecordings, std::vector<int64_t>{32});
  EXPECT_EQ(result.url, "rec_list.html?aktion=rec_list");

  Page(pages::RecordingRefreshPage, "aktion=rec_refresh&sort=Channel+desc%2C+Time+asc", &result);
  EXPECT_EQ(result.url, "rec_list.html?aktion=rec_list&sort=Channel%20desc%2C%20Time%20asc");
  // Here an empty sort is treated like a missing one and becomes "Time desc", unlike on the list
  // page, which keeps it empty.
  Page(pages::RecordingCleanupPage, "aktion=rec_cleanup&sort=", &result);
  EXPECT_EQ(result.url, "rec_list.html?aktion=rec_list&sort=Time%20desc");
  Page(pages::RecordingCleanupPage, "aktion=rec_cleanup", &result);
  EXPECT_EQ(result.url, "rec_list.html?aktion=rec_list&sort=Time%20desc");
  // Refresh sends 8260 and clean-up 8261, once per request and in the order of the calls above.
  EXPECT_EQ(fake_.commandsSent, (std::vector<int32_t>{8260, 8261, 8261}));
}

TEST_F(RecordingPagesTest, GuestsAreSentToTheGuide) {
  client_->Rights = portico::kGuestRights;
  for (const auto& handler : {pages::RecordingListPage, pages::RecordingDeletePage, pages::RecordingRefreshPage,
                              pages::RecordingCleanupPage}) {
    PageResult result;
    Page(handler, "aktion=x&recid=31&sort=Title+asc", &result);
    EXPECT_EQ(result.kind, PageResult::Kind::Redirect);
    EXPECT_EQ(result.url, "epg_list.html?aktion=epg_list");
  }
  // The redirect alone would not prove that guests are kept out; these checks show that the
  // handlers turned back before touching the viewer.
  EXPECT_TRUE(fake_.deletedRecordings.empty());
  EXPECT_TRUE(fake_.commandsSent.empty());
  EXPECT_EQ(fake_.recordingSortOrder, "");

  // Without the viewer the list does nothing at all, not even the rights test.
  viewer::ViewerSession::Detach();
  PageResult result;
  // The client still has guest rights, yet the result is a plain page instead of a redirect. Its
  // placeholders are empty and the loop adds no rows.
  EXPECT_EQ(Page(pages::RecordingListPage, "aktion=rec_list", &result), (std::vector<std::string>{"L||||"}));
  EXPECT_EQ(result.kind, PageResult::Kind::Page);
}

}  // namespace
