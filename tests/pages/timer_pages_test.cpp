#include <string>
#include <vector>

#include "portico/pages/html_escape.h"
#include "portico/pages/page_table.h"
#include "portico/pages/register_pages.h"
#include "portico/pages/timers/redirect_target.h"
#include "portico/pages/timers/timer_editor.h"
#include "portico/pages/timers/timer_list.h"
#include "portico/pages/timers/timer_save.h"
#include "tests/pages/guide_pages_fixture.h"

using platform::EncodeDate;
using platform::EncodeTime;
using platform::FloatToText;
using portico::PageResult;
using testsupport::FakeTimer;
using testsupport::FakeViewer;

namespace {

const std::vector<std::string> kList = {
    "<!-- START BLOCK : timerloop -->",
    "R{cdesc}|{dor}|{start}|{title}|{id}",
    "<!-- START BLOCK : withrights -->",
    "W{modurl}|{delurl}",
    "<!-- END BLOCK : withrights -->",
    "<!-- START BLOCK : even -->",
    "E",
    "<!-- END BLOCK : even -->",
    "<!-- START BLOCK : uneven -->",
    "U",
    "<!-- END BLOCK : uneven -->",
    "<!-- START BLOCK : activated -->",
    "on",
    "<!-- END BLOCK : activated -->",
    "<!-- START BLOCK : deactivated -->",
    "off",
    "<!-- END BLOCK : deactivated -->",
    "<!-- START BLOCK : recording -->",
    "REC",
    "<!-- END BLOCK : recording -->",
    "<!-- END BLOCK : timerloop -->",
};

const std::vector<std::string> kEditor = {
    "F{activeja}|{activenein}|{dor}|{starth}:{startm}|{endh}:{endm}|{title}|{summary}|{referer}|{timer_add}|"
    "{timer_id}|{source}|{timer_do}|{diableAV}|{D0}{D1}{D2}{D3}{D4}{D5}{D6}",
    "<!-- START BLOCK : chanloop -->",
    "C{id}={name}{selected}",
    "<!-- END BLOCK : chanloop -->",
    "<!-- START BLOCK : recloop -->",
    "A{id}={name}{selected}",
    "<!-- END BLOCK : recloop -->",
    "<!-- START BLOCK : exitloop -->",
    "X{id}={name}{selected}",
    "<!-- END BLOCK : exitloop -->",
};

class TimerPagesTest : public GuidePagesTest {
 protected:
  void SetUp() override {
    GuidePagesTest::SetUp();
    fake_.channels = {FakeViewer::ChannelRow("Alpha", 100, 0, 1, 1), FakeViewer::ChannelRow("Beta", 200, 0, 1, 1),
                      FakeViewer::ChannelRow("Gamma", 300, 0, 1, 1)};
    fake_.favourites = {{int64_t{0}, std::string("Gamma"), FakeViewer::ChannelIDFor(fake_.channels[2])}};
    server_.request.host = "tv.local:8080";
    server_.request.localPort = 8080;
    server_.request.referer = "http://tv.local:8080/epg_list.html?aktion=epg_list&x=<1>";
  }

  std::vector<std::string> Page(const portico::PageHandler& handler, const std::vector<std::string>& lines,
                                const std::string& params, PageResult* result = nullptr) {
    auto page = Template(lines);
    client_->Params = params;
    PageResult r = RunPage(handler, *page);
    if (result) *result = r;
    return Lines(*page);
  }

  // A guide programme on Beta from `start` to `end`; the moment to name it by.
  std::string GuideProgramme(double start, double end, const std::string& title) {
    testsupport::FakeGuideEvent e;
    e.serviceID = 200;
    e.transportStreamID = 1;
    e.title = title;
    e.start = start;
    e.end = end;
    fake_.events.push_back(e);
    return FloatToText((start + end) / 2);
  }

  static FakeTimer Timer(const std::string& id, double date, double start, double end, const std::string& title) {
    FakeTimer t;
    t.id = id;
    t.channel = "33554532|Alpha";
    t.date = date;
    t.startTime = start;
    t.endTime = end;
    t.description = title;
    t.days = "-------";
    return t;
  }

  std::vector<std::string> ActionLists(int recordAction, int afterAction) const {
    const char* rec[] = {"Record", "Only Tune Channel", "Use Audiorecorder", "Use Videorecorder"};
    const char* after[] = {"Do nothing after Recording", "Force Shutdown after Recording",
                           "Force Standby after Recording", "Force Hilbernate after Recording", "Close Telarion",
                           "Start Playlist", "Slumbermode"};
    std::vector<std::string> lines;
    for (int i = 0; i < 4; ++i)
      lines.push_back("A" + std::to_string(i) + "=" + rec[i] + (i == recordAction ? "selected" : ""));
    for (int i = 0; i < 7; ++i)
      lines.push_back("X" + std::to_string(i) + "=" + after[i] + (i == afterAction ? "selected" : ""));
    return lines;
  }

  const double day_ = EncodeDate(2026, 12, 16);  // a Wednesday
};

// --- timer list and deletion ---

TEST_F(TimerPagesTest, ListIsInStartOrderWithTheLaterRowFirstOnEqualStarts) {
  FakeTimer late = Timer("5", day_ + 1, EncodeTime(20, 0), EncodeTime(21, 0), "Film <2>");
  FakeTimer overnight = Timer("9", day_, EncodeTime(22, 0), EncodeTime(0, 30), "Night");
  overnight.enabled = false;
  overnight.recording = true;
  overnight.channel = "33554632|Beta & Co";
  FakeTimer sameStart = Timer("7", day_ + 1, EncodeTime(20, 0), EncodeTime(20, 30), "Same start");
  fake_.timers = {late, overnight, sameStart};

  EXPECT_EQ(Page(pages::TimerListPage, kList, "aktion=timer_list"),
            (std::vector<std::string>{
                "RBeta &amp; Co|Wed 16.12|10:00 PM - 12:30 AM|Night|9",
                "Wtimer_new.html?aktion=timer_new&id=9|timer_list.html?aktion=timer_delete&id=9", "E", "off", "REC",
                "RAlpha|Thu 17.12|8:00 PM - 8:30 PM|Same start|7",
                "Wtimer_new.html?aktion=timer_new&id=7|timer_list.html?aktion=timer_delete&id=7", "U", "on",
                "RAlpha|Thu 17.12|8:00 PM - 9:00 PM|Film &lt;2&gt;|5",
                "Wtimer_new.html?aktion=timer_new&id=5|timer_list.html?aktion=timer_delete&id=5", "E", "on",
            }));

  client_->Rights = portico::kGuestRights;
  EXPECT_EQ(Page(pages::TimerListPage, kList, "aktion=timer_list"),
            (std::vector<std::string>{"RBeta &amp; Co|Wed 16.12|10:00 PM - 12:30 AM|Night|9", "E", "off", "REC",
                                      "RAlpha|Thu 17.12|8:00 PM - 8:30 PM|Same start|7", "U", "on",
                                      "RAlpha|Thu 17.12|8:00 PM - 9:00 PM|Film &lt;2&gt;|5", "E", "on"}));

  fake_.timers.clear();
  EXPECT_TRUE(Page(pages::TimerListPage, kList, "aktion=timer_list").empty());
}

TEST_F(TimerPagesTest, DeletionRemovesOnlyTheNamedTimerForTheAdministrator) {
  const struct {
    const char* name;
    uint8_t rights;
    std::string params;
    std::vector<std::string> left;
  } cases[] = {
      {"administrator", portico::kAdministratorRights, "id=7", {"5", "9"}},
      {"unknown id", portico::kAdministratorRights, "id=8", {"5", "7", "9"}},
      {"id not a number", portico::kAdministratorRights, "id=seven", {"5", "7", "9"}},
      {"guest", portico::kGuestRights, "id=7", {"5", "7", "9"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.timers = {Timer("5", day_, 0.5, 0.6, "a"), Timer("7", day_, 0.5, 0.6, "b"), Timer("9", day_, 0.5, 0.6, "c")};
    client_->Rights = c.rights;
    PageResult result;
    EXPECT_TRUE(Page(pages::TimerDeletePage, kList, "aktion=timer_delete&" + c.params, &result).empty());
    EXPECT_EQ(result.kind, PageResult::Kind::Redirect);
    EXPECT_EQ(result.url, "timer_list.html?aktion=timer_list");
    std::vector<std::string> left;
    for (const auto& t : fake_.timers) left.push_back(t.id);
    EXPECT_EQ(left, c.left);
  }
}

// --- the editor ---

TEST_F(TimerPagesTest, EditorFromAGuideProgrammeAcrossMidnightWithMargins) {
  LoadChannels();
  server_.settings.EPGBefore = 5;
  server_.settings.EPGAfter = 10;
  fake_.setup[{"General", "DefRecAction"}] = "2";
  fake_.setup[{"General", "DefAfterRecord"}] = "4";
  const std::string at =
      GuideProgramme(day_ + 1 + EncodeTime(0, 2), day_ + 1 + EncodeTime(0, 30), "Late & <loud>");

  std::vector<std::string> expected = {
      "Fchecked||12/16/2026|23:57|00:40|Late &amp; &lt;loud&gt;|Late &amp; &lt;loud&gt;|"
      "http://tv.local:8080/epg_list.html?aktion=epg_list&amp;x=&lt;1&gt;|timer_add||timer_add|||",
      "C0=Alpha", "C1=Betaselected", "C2=Gamma"};
  const auto actions = ActionLists(2, 4);
  expected.insert(expected.end(), actions.begin(), actions.end());
  EXPECT_EQ(Page(pages::TimerEditorPage, kEditor, "aktion=timer_new&channel=1&time=" + at), expected);

  // A `referer` of the query wins over the header.
  const auto lines = Page(pages::TimerEditorPage, kEditor, "aktion=timer_new&channel=1&referer=a%22b&time=" + at);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("|a&#x22;b|timer_add|"), std::string::npos) << lines[0];
}

TEST_F(TimerPagesTest, EditorForAPositionWithoutProgrammeOffersOnlyTheLists) {
  LoadChannels();
  fake_.setup[{"General", "DefRecAVDisabled"}] = "1";
  std::vector<std::string> expected = {"Fchecked|||:|:||||||||checked|", "C0=Alpha", "C1=Beta", "C2=Gammaselected"};
  const auto actions = ActionLists(0, 0);
  expected.insert(expected.end(), actions.begin(), actions.end());
  EXPECT_EQ(Page(pages::TimerEditorPage, kEditor, "aktion=timer_new&channel=2"), expected);
  EXPECT_THROW(Page(pages::TimerEditorPage, kEditor, "aktion=timer_new&channel=3"), viewer::ListIndexError);
}

TEST_F(TimerPagesTest, EditorForAnExistingTimerListsAllChannelsByID) {
  server_.settings.UseFav = true;  // the timer's channel is named by ID text, from all channels
  LoadChannels();
  FakeTimer t = Timer("12", day_, EncodeTime(6, 5), EncodeTime(7, 0), "Early \"bird\"");
  t.channel = FakeViewer::ChannelIDFor(fake_.channels[1]);
  t.enabled = false;
  t.disableAV = true;
  t.days = "T-----T";
  t.recordAction = 3;
  t.afterAction = 6;
  fake_.timers = {Timer("4", day_, 0.1, 0.2, "other"), t};

  std::vector<std::string> expected = {
      "F|checked|12/16/2026|06:05|07:00|Early &#x22;bird&#x22;|Early &#x22;bird&#x22;|"
      "http://tv.local:8080/epg_list.html?aktion=epg_list&amp;x=&lt;1&gt;|timer_add|12|timer_edit|true|checked|"
      "checkedchecked"};
  for (size_t i = 0; i < fake_.channels.size(); ++i) {
    const std::string id = FakeViewer::ChannelIDFor(fake_.channels[i]);
    const char* names[] = {"Alpha", "Beta", "Gamma"};
    expected.push_back("C" + portico::EscapeHtml(0, id) + "=" + names[i] + (i == 1 ? "selected" : ""));
  }
  const auto actions = ActionLists(3, 6);
  expected.insert(expected.end(), actions.begin(), actions.end());
  EXPECT_EQ(Page(pages::TimerEditorPage, kEditor, "aktion=timer_new&id=12"), expected);

  // A timer that is not there leaves the form empty.
  EXPECT_EQ(Page(pages::TimerEditorPage, kEditor, "aktion=timer_new&id=13"),
            (std::vector<std::string>{"F|||:|:|||||||||"}));
}

TEST_F(TimerPagesTest, BlankEditorAndGuests) {
  LoadChannels();
  auto lines = Page(pages::TimerEditorPage, kEditor, "aktion=timer_new&do=1");
  ASSERT_EQ(lines.size(), 1u + 3 + 11);
  const std::string today = platform::FormatShortDate(platform::Now());
  EXPECT_EQ(lines[0].rfind("Fchecked||" + today + "|", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("|timer_add||timer_add|true||"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], "C0=Alpha");

  // Without any of channel, id and do the form stays as it is.
  EXPECT_EQ(Page(pages::TimerEditorPage, kEditor, "aktion=timer_new"), (std::vector<std::string>{"F|||:|:|||||||||"}));

  client_->Rights = portico::kGuestRights;
  for (const char* params : {"aktion=timer_new&do=1", "aktion=timer_new&id=1", "aktion=timer_new&channel=0"}) {
    PageResult result;
    Page(pages::TimerEditorPage, kEditor, params, &result);
    EXPECT_EQ(result.kind, PageResult::Kind::Redirect) << params;
    EXPECT_EQ(result.url, "timer_list.html?aktion=timer_list") << params;
  }
}

// --- saving ---

TEST_F(TimerPagesTest, SilentSaveTakesTheProgrammeWithMarginsAndClosesTheWindow) {
  LoadChannels();
  server_.settings.EPGBefore = 5;
  server_.settings.EPGAfter = 10;
  fake_.setup[{"General", "DefRecAVDisabled"}] = "1";
  fake_.setup[{"General", "DefRecAction"}] = "1";
  fake_.setup[{"General", "DefAfterRecord"}] = "2";
  const std::string at = GuideProgramme(day_ + 1 + EncodeTime(0, 2), day_ + 1 + EncodeTime(0, 30), "Late");

  EXPECT_EQ(Page(pages::TimerSavePage, kList, "aktion=timer_add&channel=1&silent=1&do=1&referer=/x&time=" + at),
            (std::vector<std::string>{pages::kWindowClosingPage}));
  ASSERT_EQ(fake_.timers.size(), 1u);
  const FakeTimer& t = fake_.timers[0];
  EXPECT_EQ(t.channel, FakeViewer::ChannelIDFor(fake_.channels[1]));
  EXPECT_DOUBLE_EQ(t.date, day_);
  EXPECT_EQ(platform::FormatDateTime("hh:nn", t.startTime), "23:57");
  EXPECT_EQ(platform::FormatDateTime("hh:nn", t.endTime), "00:40");
  EXPECT_LT(t.startTime, 1.0);
  EXPECT_LT(t.endTime, 1.0);
  EXPECT_EQ(t.description, "Late");
  EXPECT_TRUE(t.disableAV);
  EXPECT_TRUE(t.enabled);
  EXPECT_EQ(t.recordAction, 1);
  EXPECT_EQ(t.afterAction, 2);
  EXPECT_EQ(t.days, "-------");

  // No programme at that moment: nothing added, the window still closes.
  EXPECT_EQ(Page(pages::TimerSavePage, kList, "aktion=timer_add&channel=0&silent=1&time=" + at),
            (std::vector<std::string>{pages::kWindowClosingPage}));
  EXPECT_EQ(fake_.timers.size(), 1u);
}

TEST_F(TimerPagesTest, AnswerFollowsDoAndOnlyOwnReferers) {
  LoadChannels();
  const struct {
    const char* params;
    const char* redirect;  // nullptr: the window-closing page
  } cases[] = {
      {"silent=1", nullptr},
      {"silent=1&do=", nullptr},
      {"silent=1&do=1&referer=epg_list.html%3Faktion%3Depg_list", "epg_list.html?aktion=epg_list"},
      {"silent=1&do=1&referer=http%3A%2F%2Ftv.local%3A8080%2Fepg_list.html", "http://tv.local:8080/epg_list.html"},
      {"silent=1&do=1&referer=http%3A%2F%2Fevil.example%2F", "timer_list.html?aktion=timer_list"},
      {"silent=1&do=1", "timer_list.html?aktion=timer_list"},
      {"save=1&source=other&do=1&referer=/back", "/back"},
      {"save=1&source=other", nullptr},
      {"save=1&source=timer_edit&timer_id=99&referer=/back", "/back"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    PageResult result;
    const auto lines = Page(pages::TimerSavePage, kList, std::string("aktion=timer_add&") + c.params, &result);
    if (c.redirect) {
      EXPECT_EQ(result.kind, PageResult::Kind::Redirect);
      EXPECT_EQ(result.url, c.redirect);
      EXPECT_TRUE(lines.empty());
    } else {
      EXPECT_EQ(result.kind, PageResult::Kind::Page);
      EXPECT_EQ(lines, (std::vector<std::string>{pages::kWindowClosingPage}));
    }
  }
  EXPECT_TRUE(fake_.timers.empty());
}

TEST_F(TimerPagesTest, SavingANewTimerFromTheForm) {
  LoadChannels();
  EXPECT_EQ(Page(pages::TimerSavePage, kList,
                 "aktion=timer_add&save=Save&source=timer_add&channel=2&dor=12%2F20%2F2026&starth=21&startm=5"
                 "&stoph=0&stopm=15&title=Night+%26+day&DisableAV=on&active=1&Aufnahmeaktion=3&Exitaktion=5"
                 "&D0=on&D6=on&referer=/x"),
            (std::vector<std::string>{pages::kWindowClosingPage}));
  ASSERT_EQ(fake_.timers.size(), 1u);
  const FakeTimer& t = fake_.timers[0];
  EXPECT_EQ(t.channel, FakeViewer::ChannelIDFor(fake_.channels[2]));
  EXPECT_DOUBLE_EQ(t.date, EncodeDate(2026, 12, 20));
  EXPECT_DOUBLE_EQ(t.startTime, EncodeTime(21, 5));
  EXPECT_DOUBLE_EQ(t.endTime, EncodeTime(0, 15));
  EXPECT_EQ(t.description, "Night & day");
  EXPECT_TRUE(t.disableAV);
  EXPECT_TRUE(t.enabled);
  EXPECT_EQ(t.recordAction, 3);
  EXPECT_EQ(t.afterAction, 5);
  EXPECT_EQ(t.days, "T-----T");  // Sunday and Saturday

  // Unchecked boxes and absent numbers.
  Page(pages::TimerSavePage, kList,
       "aktion=timer_add&save=1&source=timer_add&channel=0&dor=12/21/2026&starth=7&stoph=8&DisableAV=&active=0");
  ASSERT_EQ(fake_.timers.size(), 2u);
  EXPECT_DOUBLE_EQ(fake_.timers[1].startTime, EncodeTime(7, 0));
  EXPECT_FALSE(fake_.timers[1].disableAV);
  EXPECT_FALSE(fake_.timers[1].enabled);
  EXPECT_EQ(fake_.timers[1].days, "-------");
  EXPECT_THROW(Page(pages::TimerSavePage, kList, "aktion=timer_add&save=1&source=timer_add&channel=3&dor=12/21/2026"),
               viewer::ListIndexError);
}

TEST_F(TimerPagesTest, ChangingATimerSetsEveryFieldInOrder) {
  LoadChannels();
  FakeTimer t = Timer("12", day_, 0.1, 0.2, "Old");
  fake_.timers = {Timer("4", day_, 0.1, 0.2, "other"), t};
  PageResult result;
  Page(pages::TimerSavePage, kList,
       "aktion=timer_add&save=1&source=timer_edit&timer_id=12&channel=77%7CSomewhere&dor=12/24/2026&starth=23"
       "&startm=59&stoph=1&stopm=0&title=New&active=1&Aufnahmeaktion=1&Exitaktion=2&D3=on"
       "&referer=http%3A%2F%2Ftv.local%3A8080%2Ftimer_list.html%3Faktion%3Dtimer_list",
       &result);
  EXPECT_EQ(result.kind, PageResult::Kind::Redirect);
  EXPECT_EQ(result.url, "http://tv.local:8080/timer_list.html?aktion=timer_list");
  EXPECT_EQ(fake_.timerChanges,
            (std::vector<std::string>{"12.Days", "12.Channel", "12.Date", "12.StartTime", "12.EndTime",
                                      "12.Description", "12.DisableAV", "12.Enabled", "12.RecordAction",
                                      "12.AfterAction"}));
  const FakeTimer& changed = fake_.timers[1];
  EXPECT_EQ(changed.days, "---T---");
  EXPECT_EQ(changed.channel, "77|Somewhere");
  EXPECT_DOUBLE_EQ(changed.date, EncodeDate(2026, 12, 24));
  EXPECT_DOUBLE_EQ(changed.startTime, EncodeTime(23, 59));
  EXPECT_DOUBLE_EQ(changed.endTime, EncodeTime(1, 0));
  EXPECT_EQ(changed.description, "New");
  EXPECT_FALSE(changed.disableAV);
  EXPECT_TRUE(changed.enabled);
  EXPECT_EQ(changed.recordAction, 1);
  EXPECT_EQ(changed.afterAction, 2);
  EXPECT_EQ(fake_.timers[0].description, "other");
}

TEST_F(TimerPagesTest, AFieldThatDoesNotConvertSavesNothing) {
  LoadChannels();
  const std::string good = "&channel=1&dor=12/24/2026&starth=10&startm=0&stoph=11&stopm=0&D0=on&timer_id=12";
  const struct {
    const char* field;
    const char* replaced;
    const char* value;
  } cases[] = {
      {"date", "dor=12/24/2026", "dor=24.13.2026"},
      {"empty date", "dor=12/24/2026", "dor="},
      {"hour", "starth=10", "starth=24"},
      {"minute", "startm=0", "startm=60"},
      {"end hour", "stoph=11", "stoph=-1"},
      {"end minute", "stopm=0", "stopm=75"},
      {"recording action", "D0=on", "Aufnahmeaktion=4"},
  };
  for (const char* source : {"timer_add", "timer_edit"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(source) + ": " + c.field);
      fake_.timers = {Timer("12", day_, 0.1, 0.2, "Old")};
      fake_.timerChanges.clear();
      std::string params = good;
      params.replace(params.find(c.replaced), std::string(c.replaced).size(), c.value);
      PageResult result;
      EXPECT_TRUE(Page(pages::TimerSavePage, kList, std::string("aktion=timer_add&save=1&source=") + source + params,
                       &result)
                      .empty());
      EXPECT_EQ(result.kind, PageResult::Kind::BadRequest);
      EXPECT_FALSE(result.body.empty());
      EXPECT_EQ(fake_.timers.size(), 1u);
      EXPECT_TRUE(fake_.timerChanges.empty());
      EXPECT_EQ(fake_.timers[0].days, "-------");
    }
  }
}

TEST_F(TimerPagesTest, GuestsSaveNothing) {
  LoadChannels();
  client_->Rights = portico::kGuestRights;
  fake_.timers = {Timer("12", day_, 0.1, 0.2, "Old")};
  const std::string at = GuideProgramme(day_ + EncodeTime(20, 0), day_ + EncodeTime(21, 0), "Show");
  for (const std::string params :
       {"silent=1&channel=1&time=" + at, std::string("save=1&source=timer_add&channel=1&dor=12/24/2026"),
        std::string("save=1&source=timer_edit&timer_id=12&channel=1&dor=12/24/2026&title=x")}) {
    PageResult result;
    Page(pages::TimerSavePage, kList, "aktion=timer_add&" + params, &result);
    EXPECT_EQ(result.kind, PageResult::Kind::Redirect) << params;
    EXPECT_EQ(result.url, "timer_list.html?aktion=timer_list") << params;
  }
  EXPECT_EQ(fake_.timers.size(), 1u);
  EXPECT_TRUE(fake_.timerChanges.empty());
}

TEST(TimerAndRecordingPages, PagesThatChangeTimersOrRecordingsAreRefusedCrossSite) {
  portico::PageTable table;
  pages::RegisterAllPages(table);
  for (const char* aktion : {"timer_add", "timer_delete", "rec_delete", "rec_refresh", "rec_cleanup"}) {
    ASSERT_NE(table.Find(aktion), nullptr) << aktion;
    EXPECT_EQ(table.Find(aktion)->effect, portico::PageEffect::ChangesState) << aktion;
  }
  for (const char* aktion : {"timer_list", "timer_new", "rec_list"}) {
    ASSERT_NE(table.Find(aktion), nullptr) << aktion;
    EXPECT_EQ(table.Find(aktion)->effect, portico::PageEffect::ReadsOnly) << aktion;
  }
  EXPECT_TRUE(table.propertiesFragment);
}

TEST(TimerRedirectTarget, OnlyRelativeOrThisServer) {
  portico::RequestInfo request;
  request.host = "TV.local:8080";
  request.localPort = 8080;
  const struct {
    const char* target;
    bool own;
  } cases[] = {
      {"timer_list.html?aktion=timer_list", true},
      {"/epg_list.html", true},
      {"?aktion=epg_list", true},
      {"http://tv.local:8080/epg_list.html", true},
      {"HTTP://tv.LOCAL:8080", true},
      {"http://tv.local/epg_list.html", false},  // port 80, not ours
      {"https://tv.local:8080/", true},
      {"http://evil.example/", false},
      {"http://tv.local:8080@evil.example/", false},
      {"http://evil.example/?http://tv.local:8080/", false},
      {"//evil.example/", false},
      {"/\\evil.example/", false},
      {"\\\\evil.example/", false},
      {" //evil.example/", false},
      {"\t//evil.example/", false},
      {"javascript:alert(1)", false},
      {"data:text/html,x", false},
      {"http:evil.example", false},
      {"http://tv.local:80x/", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(pages::IsOwnRedirectTarget(c.target, request), c.own) << c.target;

  // Without a port in the Host header, the scheme's default or the listening port.
  request.host = "tv.local";
  request.localPort = 80;
  EXPECT_TRUE(pages::IsOwnRedirectTarget("http://tv.local/x", request));
  EXPECT_FALSE(pages::IsOwnRedirectTarget("http://tv.local:81/x", request));
  request.host = "";
  EXPECT_FALSE(pages::IsOwnRedirectTarget("http://tv.local/x", request));
  EXPECT_TRUE(pages::IsOwnRedirectTarget("/x", request));
}

}  // namespace
