// The playlist, the guide export, the channel stream's tuning and the token page, run like the
// routing runs them, against the in-process fake viewer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/datetime.h"
#include "portico/pages/language.h"
#include "portico/pages/page_table.h"
#include "portico/pages/players/channel_playlist.h"
#include "portico/pages/players/channel_stream_hub.h"
#include "portico/pages/players/channel_stream_page.h"
#include "portico/pages/players/guide_export.h"
#include "portico/pages/players/player_documents.h"
#include "portico/pages/players/stream_token_page.h"
#include "portico/pages/players/stream_tokens.h"
#include "portico/template/page_template.h"
#include "portico/viewer/channel_list.h"
#include "portico/viewer/viewer_session.h"
#include "tests/support/fake_viewer.h"
#include "tests/support/page_harness.h"

namespace {

using testsupport::FakeViewer;

// Every test starts with three channels, at list positions 0 to 2, and with an administrator's
// request to tv.local:8080. Tests change server_.settings, server_.request or fake_ before a call
// to Run to set up their case. The viewer session holds a pointer to fake_, so it has to be
// detached before the fixture goes away.
class PlayerPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    portico::ResetLanguageTables();
    // The names carry double quotes and a line feed on purpose, since both could break a playlist
    // entry. The row with 0 where the others have 8 is the one the playlist is expected to mark as
    // radio.
    fake_.channels.push_back(FakeViewer::ChannelRow("One \"HD\"", 101, 257, 1001, 1, 1, 8, "News & Sport"));
    fake_.channels.push_back(FakeViewer::ChannelRow("Radio\nWave", 102, 273, 1001, 1, 1, 0, "Music"));
    fake_.channels.push_back(FakeViewer::ChannelRow("Three", 103, 289, 1001, 1, 1, 8, "Film"));
    viewer::ViewerSession::Attach(&fake_);
    // This address differs from the request's host, so a test can tell from a URL which of the two
    // was used.
    server_.settings.IP = "192.168.1.5";
    server_.request.host = "tv.local:8080";
    server_.request.localPort = 8080;
    server_.rights = portico::kAdministratorRights;
  }
  // Session and channel list live outside the fixture, so whatever stayed in them would reach the
  // next test.
  void TearDown() override {
    viewer::ViewerSession::Detach();
    viewer::ClearChannels();
  }

  // Each call gets the same page_, so a test that renders the template more than once passes fresh
  // ones to server_.Run itself.
  portico::PageResult Run(const portico::PageHandler& handler, std::string_view params = {}) {
    return server_.Run(handler, page_, params);
  }

  // The whole body of a streaming answer, piece by piece as the server asks for it.
  static std::string Drain(portico::StreamingBody& body, int* pieces = nullptr) {
    // An empty piece is the end mark of a streaming body. The round that brings it is not counted,
    // so pieces holds the number of non-empty ones. A body that never hands over an empty piece
    // would keep this loop running forever.
    std::string all;
    for (int n = 0;; ++n) {
      bool ended = false;
      body.Next([&](std::string_view piece) {
        ended = piece.empty();
        all.append(piece);
      });
      if (ended) {
        if (pieces) *pieces = n;
        return all;
      }
    }
  }

  // Start and duration are in days, so 1.0 / 24 lasts one hour. The order of the values is the
  // column order of a guide row, and content is the number the genre name is looked up by.
  static viewer::ViewerRow GuideRow(double start, double duration, std::string subtitle, std::string title,
                                    std::string description, int64_t content) {
    return {int64_t{1}, int64_t{0}, start, duration, std::move(subtitle), std::move(title), std::move(description),
            int64_t{0}, content};
  }

  FakeViewer fake_;
  testsupport::PageHarness server_;
  portico::PageTemplate page_;
};

TEST_F(PlayerPagesTest, PlaylistListsShownChannelsWithGuideKeysAndStreamUrls) {
  portico::PageResult r = Run(portico::ChannelPlaylist, "token=0123abcd");
  ASSERT_EQ(r.kind, portico::PageResult::Kind::Text);
  EXPECT_NE(r.contentType.find("mpegurl"), std::string::npos);
  const std::string& m3u = r.body;
  // The expected key is read from the loaded channel instead of being spelled out. The guide
  // export test does the same for its channel ids, which ties both documents to one key; players
  // match playlist and guide by it.
  viewer::Channel& one = *viewer::AllChannels()[0];
  // Searching backwards from position 0 matches only at the very start, where the header line has
  // to stand. The guide's URL needs the token too, because the player fetches it in a request of
  // its own.
  EXPECT_EQ(m3u.rfind("#EXTM3U url-tvg=\"http://tv.local:8080/guide.xml?token=0123abcd\"\n", 0), 0u) << m3u;
  // Quotes and line breaks of names cannot break an entry; radio is marked; each URL carries the token.
  EXPECT_NE(m3u.find("#EXTINF:-1 tvg-id=\"" + one.EPGID + "\" tvg-name=\"One 'HD'\""), std::string::npos) << m3u;
  // The title after the comma is not enclosed in quotes, so its double quotes stay, while inside
  // tvg-name they become single ones.
  EXPECT_NE(m3u.find("group-title=\"News & Sport\",One \"HD\"\nhttp://tv.local:8080/live/channel/0.ts?token=0123abcd\n"),
            std::string::npos) << m3u;
  EXPECT_NE(m3u.find("group-title=\"Music\" radio=\"true\",Radio Wave\nhttp://tv.local:8080/live/channel/1.ts?token="),
            std::string::npos) << m3u;
  EXPECT_NE(m3u.find("/live/channel/2.ts?token=0123abcd\n"), std::string::npos);
}

TEST_F(PlayerPagesTest, PlaylistFollowsShowRadioSchemeAndDistrustsOddHostsAndTokens) {
  server_.settings.ShowRadio = false;
  server_.request.scheme = "https";
  // A host with a line break is not copied into the URLs; the address from the settings and the
  // local port take its place.
  server_.request.host = "evil\r\nX: y";
  // Decoded, the token is a double quote, a line feed and "bad". It is dropped as a whole, not
  // escaped: the URLs below end right after ".ts".
  portico::PageResult r = Run(portico::ChannelPlaylist, "token=%22%0Abad");
  const std::string& m3u = r.body;
  EXPECT_EQ(m3u.find("Radio"), std::string::npos);
  EXPECT_NE(m3u.find("https://192.168.1.5:8080/live/channel/0.ts\n"), std::string::npos) << m3u;
  // Position 2 keeps its number: it is the channel's place in the list, not in the playlist.
  EXPECT_NE(m3u.find("https://192.168.1.5:8080/live/channel/2.ts\n"), std::string::npos) << m3u;
  EXPECT_EQ(m3u.find("token"), std::string::npos);
  EXPECT_EQ(m3u.find("evil"), std::string::npos);
}

TEST_F(PlayerPagesTest, WithoutTheViewerThePlayersGet503) {
  // TearDown detaches once more, so Detach has to bear being called twice.
  viewer::ViewerSession::Detach();
  for (const auto& handler : {portico::PageHandler(portico::ChannelPlaylist), portico::PageHandler(portico::GuideExport)})
    EXPECT_EQ(Run(handler).status, "503 Service Unavailable");
}

TEST_F(PlayerPagesTest, GuideExportStreamsOneChannelAtATimeWithEscapedUtf8) {
  const double start = platform::EncodeDate(2026, 12, 16) + platform::EncodeTime(20, 15);
  // The first row mixes valid UTF-8, markup characters, a lone Latin-1 byte and a control
  // character. \x64 is the letter d, written as an escape because a plain d would be read as a
  // further hex digit of \xBC. The second row has no title and is expected to be missing from the
  // export.
  fake_.eventArray = {
      GuideRow(start, 1.0 / 24, "Folge 3 \xE2\x80\x93 S\xC3\xBC\x64", "Krimi & <Co>", "Caf\xE9 \x01 bar", 0x10 + 1),
      GuideRow(start + 1.0 / 24, 0.5 / 24, "", "", "no title: left out", 0),
  };
  portico::PageResult r = Run(portico::GuideExport);
  ASSERT_EQ(r.kind, portico::PageResult::Kind::Streaming);
  int pieces = 0;
  const std::string xml = Drain(*r.streamingBody, &pieces);
  // Head with the channels, one piece per channel, the end.
  EXPECT_EQ(pieces, 5);
  EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
  viewer::Channel& three = *viewer::AllChannels()[2];
  EXPECT_NE(xml.find("<channel id=\"" + three.EPGID + "\">\n    <display-name>Three</display-name>"), std::string::npos);
  EXPECT_NE(xml.find("<display-name>One &quot;HD&quot;</display-name>"), std::string::npos);
  // Times in UTC, whatever the process's zone: 20:15 local.
  const std::time_t t = std::chrono::system_clock::to_time_t(platform::SystemTimeFromDateTime(start));
  std::tm utc{};
  gmtime_r(&t, &utc);
  char when[32];
  // With the process in Berlin, 20:15 in December is 19:15 UTC, which gives "20261216191500
  // +0000". Taking the offset from the C library keeps the test independent of the machine's zone.
  std::strftime(when, sizeof when, "%Y%m%d%H%M%S +0000", &utc);
  EXPECT_NE(xml.find(std::string("<programme start=\"") + when + "\""), std::string::npos) << xml.substr(0, 2000);
  // One search over all four elements also checks their order, which the XMLTV format prescribes.
  // In the description the byte E9 turns into the replacement character and \x01 vanishes, which
  // leaves two spaces. The genre 0x11 is the row's 0x10 + 1.
  EXPECT_NE(xml.find("<title>Krimi &amp; &lt;Co&gt;</title>\n    <sub-title>Folge 3 \xE2\x80\x93 S\xC3\xBC\x64</sub-title>\n"
                     "    <desc>Caf\xEF\xBF\xBD  bar</desc>\n    <category>" + portico::GenreName(0x11) + "</category>"),
            std::string::npos) << xml.substr(0, 2000);
  EXPECT_EQ(xml.find("no title"), std::string::npos);
  EXPECT_EQ(xml.substr(xml.size() - 6), "</tv>\n");
}

TEST_F(PlayerPagesTest, GuideExportGoesOnPastChannelsWithoutEntriesAndEndsWhenTheViewerGoes) {
  // No entries at all: the channel pieces are empty, which must not end the answer early.
  portico::PageResult r = Run(portico::GuideExport);
  // Drain stops at the first empty piece, so if the body passed on a channel's empty text, the
  // closing tag would be missing here.
  const std::string xml = Drain(*r.streamingBody);
  EXPECT_EQ(xml.substr(xml.size() - 6), "</tv>\n");

  fake_.eventArray = {GuideRow(platform::Now(), 0.01, "", "News", "", 0)};
  portico::PageResult cut = Run(portico::GuideExport);
  std::string first;
  // The piece is copied into a string because the view need not outlive the callback.
  cut.streamingBody->Next([&](std::string_view piece) { first = piece; });
  EXPECT_NE(first.find("<channel"), std::string::npos);
  viewer::ViewerSession::Detach();
  // The start value makes the test fail as well if Next returns without calling back at all. The
  // answer then simply ends, without the closing tag.
  std::string next = "unset";
  cut.streamingBody->Next([&](std::string_view piece) { next = piece; });
  EXPECT_EQ(next, "");
}

TEST_F(PlayerPagesTest, ChannelStreamTunesOnlyToAnotherChannelAndKnowsOnlyShownPositions) {
  // Nothing runs io in this test, so what it sees is done within the handler's call.
  boost::asio::io_context io;
  auto hub = portico::ChannelStreamHub::Create(io, {});
  portico::PageHandler stream = portico::ChannelStreamPage(hub);
  server_.request.method = "HEAD";  // the tuning without the stream
  // With three channels, position 3 is one past the end. A sign, a trailing letter, a missing
  // number and a number too large for 32 bits are all refused, while the extension may be in
  // capitals.
  struct Case {
    const char* path;
    bool found;
  } cases[] = {{"/live/channel/2.ts", true},  {"/live/channel/2.ts", true}, {"/live/channel/0.TS", true},
               {"/live/channel/3.ts", false}, {"/live/channel/-1.ts", false}, {"/live/channel/1x.ts", false},
               {"/live/channel/.ts", false},  {"/live/channel/99999999999.ts", false}};
  for (const Case& c : cases) {
    server_.request.path = c.path;
    const portico::PageResult r = Run(stream);
    EXPECT_EQ(r.kind == portico::PageResult::Kind::NotFound, !c.found) << c.path;
  }
  // 2, again 2 (no second tuning), then 0.
  EXPECT_EQ(fake_.channelsSet, (std::vector<int32_t>{2, 0}));

  server_.settings.ShowRadio = false;
  // Position 1 is the radio channel: with radio hidden its stream is refused, just as the playlist
  // leaves it out.
  server_.request.path = "/live/channel/1.ts";
  EXPECT_EQ(Run(stream).kind, portico::PageResult::Kind::NotFound);
}

TEST_F(PlayerPagesTest, DocumentsAreFoundByPathAndStreamsCountAsChangingState) {
  boost::asio::io_context io;
  portico::PageTable table;
  // The returned hub is the caller's to keep; the registered handler does not keep it alive, as
  // the end of this test shows.
  auto hub = portico::RegisterPlayerDocuments(table, io, 1, nullptr);
  EXPECT_NE(table.FindDocument("/channels.m3u"), nullptr);
  EXPECT_NE(table.FindDocument("/guide.xml"), nullptr);
  // Position 4 does not exist in the list, yet the path is found: the table judges only its form,
  // and the position is left to the handler.
  const portico::PageTable::Entry* live = table.FindDocument("/live/channel/4.ts");
  ASSERT_NE(live, nullptr);
  // Opening a stream can switch the viewer to another channel, so it is no mere read.
  EXPECT_EQ(live->effect, portico::PageEffect::ChangesState);
  EXPECT_EQ(table.FindDocument("/live/4.ts"), nullptr);
  EXPECT_EQ(table.FindDocument("/channels.m3u8"), nullptr);
  // Without the hub (the server has gone) a stream is not served.
  hub.reset();
  server_.request.path = "/live/channel/0.ts";
  EXPECT_EQ(Run(live->handler).status, "503 Service Unavailable");
}

TEST_F(PlayerPagesTest, TokenPageMakesShowsOnceStoresHashAndRevokes) {
  // Text within a block shows up only if the page opens that block, so T=, "revoked" and
  // "norights" tell which way the handler went.
  page_.Lines = {"<!-- START BLOCK : newtoken -->", "T={token}", "P={playlisturl}", "S={startlink}",
                 "<!-- END BLOCK : newtoken -->", "<!-- START BLOCK : revoked -->", "revoked",
                 "<!-- END BLOCK : revoked -->", "<!-- START BLOCK : norights -->", "norights",
                 "<!-- END BLOCK : norights -->", "A={adminstate} G={gueststate}{guestnote}"};
  page_.Prepare();
  portico::PageResult made = Run(portico::StreamTokenPage, "aktion=streamtoken&make=guest");
  ASSERT_EQ(made.kind, portico::PageResult::Kind::Text);
  // The answer shows the token in clear, so no cache may keep it.
  EXPECT_NE(made.headers.find("no-store"), std::string::npos);
  const size_t at = made.body.find("T=");
  ASSERT_NE(at, std::string::npos);
  // The token starts two characters after the "T" and is 48 characters long.
  const std::string token = made.body.substr(at + 2, 48);
  EXPECT_EQ(server_.settings.GuestStreamTokenHash, portico::StreamTokenHash(token));
  EXPECT_TRUE(server_.settings.StreamTokenHash.empty());
  EXPECT_EQ(server_.saves, 1);
  EXPECT_NE(made.body.find("P=http://tv.local:8080/channels.m3u?token=" + token), std::string::npos);
  // Behind the # the token is a URL fragment, which browsers do not send to the server.
  EXPECT_NE(made.body.find("S=index.html#token=" + token), std::string::npos);

  // A fresh template is needed for each further view, while server_ is shared, so the guest hash
  // stored above is still in the settings.
  portico::PageTemplate listing;
  listing.Lines = page_.Lines;
  listing.Prepare();
  server_.Run(portico::StreamTokenPage, listing, "aktion=streamtoken");
  EXPECT_EQ(listing.RenderToStream().find(token), std::string::npos);  // shown once only

  portico::PageTemplate revokedView;
  revokedView.Lines = page_.Lines;
  revokedView.Prepare();
  server_.Run(portico::StreamTokenPage, revokedView, "aktion=streamtoken&revoke=guest");
  EXPECT_TRUE(server_.settings.GuestStreamTokenHash.empty());
  EXPECT_NE(revokedView.RenderToStream().find("revoked"), std::string::npos);

  portico::PageTemplate guestView;
  guestView.Lines = page_.Lines;
  guestView.Prepare();
  server_.rights = portico::kGuestRights;
  // A guest asks for an administrator's token: no hash may be stored, and the page says why.
  server_.Run(portico::StreamTokenPage, guestView, "aktion=streamtoken&make=admin");
  EXPECT_TRUE(server_.settings.StreamTokenHash.empty());
  EXPECT_NE(guestView.RenderToStream().find("norights"), std::string::npos);
}

}  // namespace
