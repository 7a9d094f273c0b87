// The client against the real reference viewer: every kind of call makes a round trip,
// events arrive through Poll(), and a lost viewer is noticed and can be attached again.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <cstring>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "platform/datetime.h"
#include "portico/viewer/viewer_client.h"
#include "portico/viewer/viewer_event_sink.h"
#include "portico/viewer/viewer_session.h"
#include "tests/viewer/sim_process.h"

namespace {

using simtest::ReadFile;
using simtest::SimProcess;
using simtest::TempDir;
using simtest::WriteFile;
using viewer::ValueAsInt;
using viewer::ValueAsReal;
using viewer::ValueAsText;

class ViewerClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    simtest::WriteSmallFixture(fixtures_.Path());
    WriteFile(fixtures_.Path() / "media" / "a.ts", "x");
    WriteFile(fixtures_.Path() / "media" / "b.ts", "x");
    WriteFile(fixtures_.Path() / "media" / "c.ts", "x");
    WriteFile(fixtures_.Path() / "recordings.tsv",
              "file\ttitle\tchannel\tstart\tduration\tplay_count\n"
              "media/a.ts\tZebra\tBeta\t45000.5\t0.1\t0\n"
              "media/b.ts\tapple\tAlpha\t45001.5\t0.1\t1\n"
              "media/c.ts\tMango\tAlpha\t44999.5\t0.1\t0\n");
    sim_.Start();
    client_.ConnectToRunning();
  }

  // Polls until `done` or five seconds pass.
  template <class Pred>
  bool PollUntil(Pred done) {
    for (int i = 0; i < 500 && !done(); ++i) {
      if (client_.EventFd() >= 0) {
        pollfd p{client_.EventFd(), POLLIN, 0};
        ::poll(&p, 1, 10);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      client_.Poll();
    }
    return done();
  }

  TempDir fixtures_;
  SimProcess sim_{fixtures_.Path()};
  viewer::ViewerClient client_;
};

TEST_F(ViewerClientTest, ChannelsFavouritesAndTuning) {
  auto channels = client_.ChannelStore().GetChannelArray();
  ASSERT_EQ(channels.size(), 3u);
  // The columns the channel list reads.
  const auto& beta = channels[1];
  EXPECT_EQ(ValueAsText(beta[1]), "Beta");
  EXPECT_EQ(ValueAsText(beta[2]), "Movies");
  EXPECT_EQ(ValueAsInt(beta[3]), 8);
  EXPECT_EQ(ValueAsInt(beta[4]), 1);
  EXPECT_EQ(ValueAsInt(beta[20]), 42);
  EXPECT_EQ(ValueAsInt(beta[23]), 100);
  EXPECT_EQ(ValueAsInt(beta[25]), 1);
  EXPECT_EQ(ValueAsInt(beta[26]), 12);
  const std::string betaId = std::to_string((2u << 29) + (42u << 16) + 12u) + "|Beta";
  EXPECT_EQ(ValueAsText(beta[0]), betaId);

  auto favourites = client_.FavouriteStore().GetFavouriteArray();
  ASSERT_EQ(favourites.size(), 2u);
  EXPECT_EQ(ValueAsText(favourites[0][2]), betaId);
  EXPECT_EQ(ValueAsText(favourites[1][2]), "0|Whatever");

  EXPECT_EQ(client_.ChannelStore().FindChannel(betaId), 1);
  EXPECT_EQ(client_.ChannelStore().FindChannel("Gamma Radio"), 2);
  EXPECT_EQ(client_.ChannelStore().FindChannel("7|Nowhere"), -1);

  EXPECT_EQ(client_.GetCurrentChannel(), 1);
  viewer::ViewerEventSink events;
  int changedTo = -1;
  events.OnChannelChange = [&](const viewer::EventArgs& a) { changedTo = static_cast<int>(ValueAsInt(a.at(0))); };
  events.Connect(client_);
  client_.SetCurrentChannel(2);
  EXPECT_EQ(changedTo, -1) << "events wait for Poll";
  // The viewer announces the change before it answers, so the call has queued the event.
  EXPECT_TRUE(client_.HasPendingEvents());
  EXPECT_TRUE(PollUntil([&] { return changedTo == 2; }));
  auto tuner = client_.CurrentState().CurrentTuner();
  EXPECT_EQ(tuner->ServiceID(), 13);
  EXPECT_EQ(tuner->TransportStreamID(), 101);
  EXPECT_EQ(tuner->NetworkID(), 1);
  EXPECT_EQ(tuner->TunerType(), 1);
  EXPECT_EQ(client_.GetCurrentChannel(), 2);
  EXPECT_THROW(client_.SetCurrentChannel(3), viewer::ViewerError);
  EXPECT_EQ(client_.GetCurrentChannel(), 2) << "a refused call leaves the connection usable";
}

TEST_F(ViewerClientTest, GuideQueriesByMoment) {
  const int64_t alpha = 100 * 65536 + 11;
  EXPECT_TRUE(client_.GuideStore().HasEvents(alpha));
  EXPECT_FALSE(client_.GuideStore().HasEvents(999 * 65536 + 1));

  const double today = std::floor(platform::Now());
  auto all = client_.GuideStore().GetEventArray(alpha, today, 0);
  ASSERT_GT(all.size(), 10u);
  double lastEnd = today;
  for (const auto& row : all) {
    ASSERT_GE(row.size(), 9u);
    EXPECT_DOUBLE_EQ(ValueAsReal(row[2]), lastEnd) << "entries follow one another without gaps";
    lastEnd = ValueAsReal(row[2]) + ValueAsReal(row[3]);
    EXPECT_FALSE(ValueAsText(row[5]).empty());
  }
  EXPECT_NEAR(lastEnd, today + 2, 0.2);

  // The boundary between two entries belongs to the later one.
  const double boundary = ValueAsReal(all[3][2]);
  auto at = client_.GuideStore().GetEventArray(alpha, boundary, boundary);
  ASSERT_EQ(at.size(), 1u);
  EXPECT_EQ(ValueAsText(at[0][5]), ValueAsText(all[3][5]));

  // FindEvents by service and transport stream answers entries with every property.
  const double middle = ValueAsReal(all[5][2]) + ValueAsReal(all[5][3]) / 2;
  auto found = client_.GuideStore().FindEvents(11, 100, middle, middle);
  ASSERT_EQ(found->Count(), 1);
  auto item = found->Item(0);
  EXPECT_EQ(item->Title(), ValueAsText(all[5][5]));
  EXPECT_EQ(item->Subtitle(), ValueAsText(all[5][4]));
  EXPECT_EQ(item->Description(), ValueAsText(all[5][6]));
  EXPECT_EQ(item->Content(), ValueAsInt(all[5][8]));
  EXPECT_EQ(item->Charset(), ValueAsInt(all[5][7]));
  EXPECT_DOUBLE_EQ(item->EndTime(), ValueAsReal(all[5][2]) + ValueAsReal(all[5][3]));
  EXPECT_THROW(found->Item(1), viewer::ViewerError);

  // A window from one entry's middle to the next one's middle spans exactly those two.
  auto two = client_.GuideStore().GetEventArray(alpha, middle, ValueAsReal(all[6][2]) + 1e-6);
  EXPECT_EQ(two.size(), 2u);
}

// Guide answers and the properties are reused for a short time: a later `from` gives exactly the rows a fresh
// call gives; the answers go with the lifetime and with the attachment.
TEST_F(ViewerClientTest, GuideAnswersReusedBriefly) {
  const int64_t alpha = 100 * 65536 + 11;
  viewer::ViewerClient fresh;
  fresh.SetCacheLifetime(std::chrono::milliseconds(0));
  fresh.ConnectToRunning();
  const auto lifetime = std::chrono::milliseconds(1000);
  client_.SetCacheLifetime(lifetime);

  const double today = std::floor(platform::Now());
  const auto all = fresh.GuideStore().GetEventArray(alpha, today, 0);
  ASSERT_GT(all.size(), 10u);
  const double start3 = ValueAsReal(all[3][2]);
  const double end3 = start3 + ValueAsReal(all[3][3]);
  const double lastEnd = ValueAsReal(all.back()[2]) + ValueAsReal(all.back()[3]);
  struct Case {
    const char* what;
    double from, to;
  };
  // In call order: the cached window is fetched by the first call of each `to`.
  const Case cases[] = {
      {"first fetch", start3, 0},
      {"an earlier from", today, 0},
      {"same from", today, 0},
      {"at an entry's start", start3, 0},
      {"inside an entry", (start3 + end3) / 2, 0},
      {"at an entry's end", end3, 0},
      {"after the last entry", lastEnd, 0},
      {"bounded window", today, end3},
      {"bounded window, later from", start3, end3},
      {"a moment", end3, end3},
  };
  const auto filled = std::chrono::steady_clock::now();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(client_.GuideStore().GetEventArray(alpha, c.from, c.to),
              fresh.GuideStore().GetEventArray(alpha, c.from, c.to));
    const viewer::SharedRows shared = client_.GuideStore().GetEventRows(alpha, c.from, c.to);
    EXPECT_EQ(viewer::ViewerArray(shared.begin(), shared.end()), fresh.GuideStore().GetEventArray(alpha, c.from, c.to));
  }
  // Reused rows are the kept answer itself, not copies of it.
  if (std::chrono::steady_clock::now() - filled < lifetime * 8 / 10) {
    const viewer::SharedRows whole = client_.GuideStore().GetEventRows(alpha, today, 0);
    const viewer::SharedRows later = client_.GuideStore().GetEventRows(alpha, end3, 0);
    EXPECT_EQ(whole.Table(), later.Table());
    EXPECT_EQ(later.First(), 4u);
  }
  EXPECT_TRUE(client_.GuideStore().HasEvents(alpha));
  EXPECT_FALSE(client_.GuideStore().HasEvents(999 * 65536 + 1));
  EXPECT_EQ(client_.GetProperties(), "Name=Test viewer;Tuner=none");

  // With the viewer gone, the cached answers still come for their lifetime, then the call
  // goes out and fails.
  sim_.Kill(SIGKILL);
  if (std::chrono::steady_clock::now() - filled < lifetime * 8 / 10) {
    EXPECT_TRUE(client_.GuideStore().HasEvents(alpha));
    EXPECT_EQ(client_.GuideStore().GetEventArray(alpha, end3, 0).size(), all.size() - 4);
    EXPECT_EQ(client_.GetProperties(), "Name=Test viewer;Tuner=none");
  }
  std::this_thread::sleep_until(std::chrono::steady_clock::now() + lifetime + std::chrono::milliseconds(100));
  EXPECT_THROW(client_.GuideStore().HasEvents(alpha), viewer::ViewerError);
  EXPECT_THROW(client_.GuideStore().GetEventArray(alpha, end3, 0), viewer::ViewerError);
  EXPECT_THROW(client_.GetProperties(), viewer::ViewerError);

  // Detaching drops them at once.
  sim_.Start();
  client_.ConnectToRunning();
  client_.SetCacheLifetime(std::chrono::seconds(60));
  EXPECT_TRUE(client_.GuideStore().HasEvents(alpha));
  EXPECT_FALSE(client_.GuideStore().GetEventArray(alpha, today, 0).empty());
  EXPECT_FALSE(client_.GetProperties().empty());
  client_.Disconnect();
  EXPECT_THROW(client_.GuideStore().HasEvents(alpha), viewer::ViewerError);
  EXPECT_THROW(client_.GuideStore().GetEventArray(alpha, today, 0), viewer::ViewerError);
  EXPECT_THROW(client_.GetProperties(), viewer::ViewerError);
}

TEST_F(ViewerClientTest, TimersPersistAndReportRecording) {
  auto& timers = client_.TimerStore();
  EXPECT_EQ(timers.Count(), 0);
  const double now = platform::Now();
  const double day = std::floor(now);
  // One that runs now (from a quarter of an hour ago, over midnight if need be) and one
  // tomorrow.
  const double from = now - 0.01, to = now + 0.01;
  timers.AddTimer("123|Alpha", std::floor(from), from - std::floor(from), to - std::floor(to), "Running", false, true,
                  1, 2, "-------");
  timers.AddTimer("456|Beta", day + 1, 0.5, 0.55, "Later", true, true, 0, 0, "T-----T");
  ASSERT_EQ(timers.Count(), 2);
  // The viewer notices within its one-second tick that the first one records now.
  viewer::ViewerEventSink events;
  std::string started;
  events.onStartRecord = [&](const viewer::EventArgs& a) { started += std::to_string(ValueAsInt(a.at(0))) + ","; };
  events.Connect(client_);
  EXPECT_TRUE(PollUntil([&] { return !started.empty(); }));
  EXPECT_EQ(started, timers.Item(0)->ID() + ",");
  events.Disconnect();

  auto rows = timers.GetTimerArray();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(ValueAsText(rows[0][0]), "Running");
  EXPECT_EQ(ValueAsText(rows[0][2]), "Alpha");  // the channel's name, found by number or name
  EXPECT_TRUE(viewer::ValueAsBool(rows[0][8]));
  EXPECT_TRUE(viewer::ValueAsBool(rows[0][11])) << "a timer that runs now reports Recording";
  EXPECT_FALSE(viewer::ValueAsBool(rows[1][11]));
  EXPECT_DOUBLE_EQ(ValueAsReal(rows[1][5]), day + 1);
  EXPECT_DOUBLE_EQ(ValueAsReal(rows[1][6]), 0.5);

  auto later = timers.Item(1);
  EXPECT_EQ(later->Description(), "Later");
  EXPECT_TRUE(later->DisableAV());
  EXPECT_EQ(later->Days(), "T-----T");
  later->SetDescription("Later, renamed");
  later->SetEnabled(false);
  later->SetStartTime(0.25);
  later->SetAfterAction(4);
  EXPECT_THROW(later->SetEndTime(1.5), viewer::ViewerError);
  EXPECT_THROW(later->SetRecordAction(9), viewer::ViewerError);
  EXPECT_TRUE(timers.Item(0)->Recording());

  // The change survives a restart of the viewer: it went to the state folder.
  sim_.Kill(SIGTERM);
  sim_.Start();
  client_.ConnectToRunning();
  ASSERT_EQ(timers.Count(), 2);
  auto again = timers.Item(1);
  EXPECT_EQ(again->ID(), later->ID());
  EXPECT_EQ(again->Description(), "Later, renamed");
  EXPECT_FALSE(again->Enabled());
  EXPECT_DOUBLE_EQ(again->StartTime(), 0.25);
  EXPECT_DOUBLE_EQ(again->EndTime(), 0.55);
  EXPECT_EQ(again->AfterAction(), 4);
  EXPECT_EQ(again->Channel(), "456|Beta");

  timers.Delete(0);
  EXPECT_EQ(timers.Count(), 1);
  EXPECT_EQ(timers.Item(0)->Description(), "Later, renamed");
  EXPECT_THROW(timers.Delete(5), viewer::ViewerError);
  timers.UseDirectory("c:\\temp\\");
}

TEST_F(ViewerClientTest, RecordingsSortDeleteAndRefresh) {
  auto& recs = client_.RecordingStore();
  auto titles = [&] {
    std::string out;
    for (int i = 0; i < recs.Count(); ++i) out += recs.Item(i)->Title() + ",";
    return out;
  };
  const std::pair<const char*, const char*> orders[] = {
      {"Time desc", "apple,Zebra,Mango,"},
      {"Time asc", "Mango,Zebra,apple,"},
      {"Channel asc, Time asc", "Mango,apple,Zebra,"},
      {"Channel desc, Time asc", "Zebra,Mango,apple,"},
      {"Title asc, Time asc", "apple,Mango,Zebra,"},
      {"Title desc, Time asc", "Zebra,Mango,apple,"},
  };
  for (const auto& [order, expected] : orders) {
    recs.SetSortOrder(order);
    EXPECT_EQ(recs.GetSortOrder(), order);
    EXPECT_EQ(titles(), expected) << order;
  }

  recs.SetSortOrder("Time asc");
  auto mango = recs.Item(0);
  EXPECT_EQ(mango->Channel(), "Alpha");
  EXPECT_EQ(recs.Item(2)->PlayCount(), 1);
  EXPECT_DOUBLE_EQ(mango->StartTime(), 44999.5);
  EXPECT_DOUBLE_EQ(mango->Duration(), 0.1);
  const std::filesystem::path mangoFile = mango->Filename();
  EXPECT_EQ(mangoFile.parent_path(), sim_.State() / "recordings") << "recordings live in the state, not the fixtures";
  EXPECT_TRUE(std::filesystem::exists(mangoFile));

  recs.Delete(mango->ID());
  EXPECT_FALSE(std::filesystem::exists(mangoFile));
  EXPECT_TRUE(std::filesystem::exists(fixtures_.Path() / "media" / "c.ts")) << "the fixture file stays";
  EXPECT_EQ(titles(), "Zebra,apple,");
  EXPECT_THROW(recs.Delete(mango->ID()), viewer::ViewerError);

  // 8261 drops entries whose file is gone; 8260 adds files that have no entry yet.
  std::filesystem::remove(sim_.State() / "recordings" / "a.ts");
  WriteFile(sim_.State() / "recordings" / "new show.ts", "x");
  client_.SendCommand(8261);
  EXPECT_EQ(titles(), "apple,");
  client_.SendCommand(8260);
  EXPECT_EQ(recs.Count(), 2);
  EXPECT_NE(titles().find("new show"), std::string::npos);
  client_.SendCommand(-1);
  EXPECT_EQ(ReadFile(sim_.State() / "commands.log"), "8261\n8260\n-1\n");
}

// A teletext page as the protocol gives it: 25 rows of 40 characters, each ending in "\n".
std::string TeletextPage(const std::string& firstRow) {
  std::string page = firstRow + std::string(40 - firstRow.size(), ' ') + "\n";
  for (int row = 1; row < 25; ++row) page += std::string(40, ' ') + "\n";
  return page;
}

TEST_F(ViewerClientTest, TeletextSetupAndProperties) {
  auto& vt = client_.Videotext();
  EXPECT_EQ(vt.GetPage(100, 0), TeletextPage("front page"));
  EXPECT_EQ(vt.GetPage(150, 0), "");
  EXPECT_EQ(vt.GetPage(150, 1), TeletextPage("only sub-page one"));
  // Stepping goes over the pages that exist, to a page's first sub-page, and wraps.
  const struct { int page, sub; bool next; int wantPage, wantSub; } steps[] = {
      {100, 0, true, 150, 1}, {150, 1, true, 300, 0}, {300, 0, true, 100, 0}, {120, 0, true, 150, 1},
      {300, 0, false, 150, 1}, {100, 0, false, 300, 0}, {999, 3, false, 300, 0},
  };
  for (const auto& s : steps) {
    int page = s.page, sub = s.sub;
    if (s.next) vt.NextPage(page, sub);
    else vt.PrevPage(page, sub);
    EXPECT_EQ(page, s.wantPage) << s.page << (s.next ? " next" : " prev");
    EXPECT_EQ(sub, s.wantSub) << s.page << (s.next ? " next" : " prev");
  }

  EXPECT_EQ(client_.GetSetupValue("General", "EPGBefore", "3"), "4");
  EXPECT_EQ(client_.GetSetupValue("general", "epgbefore", "3"), "4");
  EXPECT_EQ(client_.GetSetupValue("General", "EPGAfter", "3"), "3");
  client_.SetSetupValue("General", "EPGAfter", "12");
  EXPECT_EQ(client_.GetSetupValue("General", "EPGAfter", "3"), "12");
  EXPECT_EQ(ReadFile(sim_.State() / "setup.ini").find("EPGAfter"), std::string::npos) << "written only by SaveSetup";
  client_.SaveSetup();
  EXPECT_NE(ReadFile(sim_.State() / "setup.ini").find("EPGAfter=12"), std::string::npos);
  EXPECT_EQ(ReadFile(fixtures_.Path() / "setup.ini"), "[General]\nEPGBefore=4\n");

  EXPECT_EQ(client_.GetProperties(), "Name=Test viewer;Tuner=none");
}

TEST_F(ViewerClientTest, ViewerStopRaisesCloseOnceAndReattachWorks) {
  viewer::ViewerEventSink events;
  int closes = 0;
  events.onTelarionClose = [&](const viewer::EventArgs& args) {
    EXPECT_TRUE(args.empty());
    ++closes;
  };
  events.Connect(client_);

  sim_.Kill(SIGTERM);
  EXPECT_TRUE(PollUntil([&] { return closes > 0; }));
  EXPECT_FALSE(client_.Connected());
  client_.Poll();
  EXPECT_EQ(closes, 1) << "the goodbye and the closed socket are one close";
  EXPECT_THROW(client_.GetCurrentChannel(), viewer::ViewerError);
  EXPECT_THROW(client_.ConnectToRunning(), viewer::ViewerError) << "no viewer runs";

  sim_.Start();
  client_.ConnectToRunning();
  EXPECT_EQ(client_.GetCurrentChannel(), 1);

  // A viewer that dies without a word: the closed socket is the close event.
  sim_.Kill(SIGKILL);
  EXPECT_TRUE(PollUntil([&] { return closes == 2; }));
  EXPECT_FALSE(client_.Connected());
}

// A viewer that accepts the call and never answers.
TEST(ViewerClientTimeoutTest, SilentViewerRaisesAfterTheTimeout) {
  TempDir dir;
  const std::string path = (dir.Path() / "silent.sock").string();
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);

  viewer::ViewerClient client;
  client.SetTimeout(std::chrono::milliseconds(300));
  client.ConnectTo(path);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(client.GetCurrentChannel(), viewer::ViewerError);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(280));
  EXPECT_LT(took, std::chrono::milliseconds(3000));
  ::close(listener);
}

// A viewer that stops answering and comes back: one call waits for it, the calls after it
// fail at once, and anything it sends again makes it answer again; a probe notices a silent
// viewer without any call waiting. The session follows the attached client.
TEST(ViewerClientTimeoutTest, AViewerThatStopsAnsweringIsWaitedForOnce) {
  using namespace std::chrono_literals;
  TempDir dir;
  const std::string path = (dir.Path() / "stalling.sock").string();
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  viewer::ViewerClient client;
  client.SetTimeout(300ms);
  client.ConnectTo(path);
  int server = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(server, 0);
  viewer::ViewerSession::Attach(&client);
  // The id of the next request the viewer side has received.
  auto nextRequestId = [&] {
    std::string line;
    char c;
    while (::read(server, &c, 1) == 1 && c != '\n') line += c;
    size_t at = line.find("\"id\":");
    return at == std::string::npos ? -1 : std::atoi(line.c_str() + at + 5);
  };
  auto answer = [&](int id) {
    std::string reply = "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"result\":3}\n";
    ASSERT_EQ(::write(server, reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
    pollfd p{client.EventFd(), POLLIN, 0};
    ::poll(&p, 1, 2000);
    client.Poll();
  };
  auto timed = [](auto call) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(call(), viewer::ViewerError);
    return std::chrono::steady_clock::now() - start;
  };

  EXPECT_GE(timed([&] { client.GetCurrentChannel(); }), 280ms);  // the one call that waits
  EXPECT_FALSE(client.Answering());
  EXPECT_FALSE(viewer::ViewerSession::Connected());
  EXPECT_LT(timed([&] { client.GetCurrentChannel(); }), 50ms);  // the next ones do not
  answer(nextRequestId());  // the late answer to the call that timed out
  EXPECT_TRUE(client.Answering());
  EXPECT_TRUE(viewer::ViewerSession::Connected());

  // Silent again: after a second without a word a probe goes out; unanswered for its grace
  // time, the viewer counts as not answering, and its answer brings it back.
  std::this_thread::sleep_for(viewer::ViewerClient::kProbeInterval);
  client.Probe();
  const int probe = nextRequestId();
  EXPECT_GT(probe, 0);
  client.Probe();
  EXPECT_TRUE(client.Answering());
  std::this_thread::sleep_for(viewer::ViewerClient::kProbeGrace);
  client.Probe();
  EXPECT_FALSE(viewer::ViewerSession::Connected());
  answer(probe);
  EXPECT_TRUE(viewer::ViewerSession::Connected());
  viewer::ViewerSession::Detach();
  ::close(server);
  ::close(listener);
}

}  // namespace
