// The stream configuration page, the player pages and the stream request, run as the routing
// runs them, against a fake viewer and a stand-in transcoding library.
#include "portico/stream/stream_pages.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <fstream>

#include "fake_vlc.h"
#include "http_probe.h"
#include "platform/ini_file.h"
#include "portico/pages/language.h"
#include "portico/stream/stream_choices.h"
#include "portico/template/page_template.h"
#include "portico/viewer/channel_list.h"
#include "portico/viewer/viewer_session.h"
#include "temp_folder.h"
#include "tests/support/fake_viewer.h"
#include "tests/support/page_harness.h"

using namespace std::chrono_literals;
using portico::PageContext;
using portico::PageResult;
using stream_testing::FakeVlc;
using testsupport::FakeViewer;

namespace {

// A small form in which each block prints its own name and fields on one line. The tests can then
// look for whole lines such as "muxloop 3 ASF selected" instead of searching real page markup.
const char* const kForm =
    "PORT={PORT} recid={recid} chid={chid} int={intactive} name={SPRESET} video={videoactive} audio={audioactive}\n"
    "<!-- START BLOCK : badport -->\nbadport\n<!-- END BLOCK : badport -->\n"
    "<!-- START BLOCK : portbusy -->\nportbusy\n<!-- END BLOCK : portbusy -->\n"
    "<!-- START BLOCK : playerloop -->\nplayerloop {id} {name} {selected}\n<!-- END BLOCK : playerloop -->\n"
    "<!-- START BLOCK : presetloop -->\npresetloop {id} {name} {selected}\n<!-- END BLOCK : presetloop -->\n"
    "<!-- START BLOCK : muxloop -->\nmuxloop {id} {name} {selected}\n<!-- END BLOCK : muxloop -->\n"
    "<!-- START BLOCK : videocodecloop -->\nvideocodecloop {id} {name} {selected}\n"
    "<!-- END BLOCK : videocodecloop -->\n"
    "<!-- START BLOCK : videobitrateloop -->\nvideobitrateloop {id} {name} {selected}\n"
    "<!-- END BLOCK : videobitrateloop -->\n"
    "<!-- START BLOCK : videosizeloop -->\nvideosizeloop {id} {name} {selected}\n<!-- END BLOCK : videosizeloop -->\n"
    "<!-- START BLOCK : audiocodecloop -->\naudiocodecloop {id} {name} {selected}\n"
    "<!-- END BLOCK : audiocodecloop -->\n"
    "<!-- START BLOCK : audiobitrateloop -->\naudiobitrateloop {id} {name} {selected}\n"
    "<!-- END BLOCK : audiobitrateloop -->\n"
    "<!-- START BLOCK : audiochannelloop -->\naudiochannelloop {id} {name} {selected}\n"
    "<!-- END BLOCK : audiochannelloop -->\n";

// The two player pages begin with different words, so the first line of an answer tells which
// template was used.
const char* const kInPage =
    "in-page {streamip}\n<!-- START BLOCK : vlc -->\nvlc\n<!-- END BLOCK : vlc -->\n"
    "<!-- START BLOCK : wmp -->\nwmp\n<!-- END BLOCK : wmp -->\n"
    "<!-- START BLOCK : browserpreset -->\nbrowser instead of {preset}\n<!-- END BLOCK : browserpreset -->\n";
const char* const kSeparate = "separate {streamip} {player}\n";

// Splits at CR LF and leaves out whatever follows the last one. A text without any line end gives
// an empty list.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2)
    lines.push_back(text.substr(start, at - start));
  return lines;
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Runs the page functions against a fake viewer, the logging library table and a temporary folder
// that serves both as the page root and as the place of the settings file. Config renders the form
// and leaves it in page_ for Rendered, while Request serves the playlist and stop answers. A start
// that waits for its broadcast ends in LaterAnswer, and Settings reads back what was stored on
// disk.
class StreamPagesTest : public ::testing::Test {
 protected:
  // The library log, the language tables and the viewer session live outside the fixture, so they
  // are put into a known state first. The fake viewer must be attached and have its channels
  // before LoadChannels is called.
  void SetUp() override {
    FakeVlc::Reset();
    portico::ResetLanguageTables();
    viewer::ViewerSession::Attach(&fake_);
    fake_.channels = {FakeViewer::ChannelRow("One", 101), FakeViewer::ChannelRow("Two", 102)};
    ASSERT_TRUE(viewer::LoadChannels());
    auto& s = harness_.settings;
    s.Presets = portico::stream::BuiltInPresets();
    s.CurrentPreset = s.Presets.front();
    s.Root = tmp_.Path().string();
    s.Port = "8080";
    // The peer address names the client's broadcast in the library calls, and the host is what the
    // player pages build their stream address from. The local port 8080 is also the one that a
    // broadcast may not take.
    harness_.request.pageName = "/streamconfig2.html";
    harness_.request.peerAddress = "10.0.0.5";
    harness_.request.host = "tv.local:8080";
    harness_.request.localPort = 8080;
    testing_support::WriteWholeFile(tmp_ / "streamint.html", kInPage);
    testing_support::WriteWholeFile(tmp_ / "streamext.html", kSeparate);
    portico::stream::StreamService::Options options;
    options.settingsFile = [this] { return (tmp_ / "webstreaming.ini").string(); };
    options.library = FakeVlc::Bind;
    // Nothing ever listens on the broadcast port in these tests, so this wait runs out in full
    // each time; a short one keeps them quick.
    options.firstDataWait = 50ms;
    service_ = portico::stream::StreamService::Create(io_, options);
  }
  // The session was given the address of fake_, which dies with the fixture, so it has to be
  // detached here.
  void TearDown() override {
    viewer::ViewerSession::Detach();
    viewer::ClearChannels();
  }

  // Builds a new template for each call, so blocks filled by an earlier request cannot show up in
  // the next form. The template outlives the call because Rendered reads it afterwards.
  PageResult Config(std::string_view params) {
    page_ = std::make_unique<portico::PageTemplate>();
    std::string form = kForm;
    // Cuts the form at its line feeds. Text after the last one would be lost, so kForm has to end
    // with a line feed. Prepare comes after the loop, when all lines are in place.
    for (size_t start = 0, at; (at = form.find('\n', start)) != std::string::npos; start = at + 1)
      page_->Lines.push_back(form.substr(start, at - start));
    page_->Prepare();
    return harness_.Run([this](PageContext& c) { return portico::stream::StreamConfigPage(c, *service_); }, *page_,
                        params);
  }
  PageResult Request(std::string_view params) {
    // The answers checked here are in the PageResult, so an empty template is enough. Rendered
    // would still show the form of the last Config call.
    portico::PageTemplate unused;
    return harness_.Run([this](PageContext& c) { return portico::stream::StreamRequest(c, *service_); }, unused,
                        params);
  }
  // Needs a Config call first, since page_ is null until then.
  std::vector<std::string> Rendered() const { return LinesOf(page_->RenderToStream()); }
  // Opens the file again on each call, so a check sees what the last request really stored.
  platform::IniFile Settings() const { return platform::IniFile(tmp_ / "webstreaming.ini"); }
  // The answer of a player page that waited for its broadcast (the stand-in never serves).
  std::vector<std::string> LaterAnswer() {
    // Runs until no work is left, which includes the wait for first data. The context is stopped
    // afterwards, so a second call in the same test would need a restart of io_ first.
    io_.run();
    auto* recorded = dynamic_cast<testsupport::PageHarness::Recorded*>(harness_.deferred.get());
    // Anything but exactly one answer gives an empty list, which fails the comparison in the test.
    if (!recorded || recorded->sent.size() != 1) return {};
    return LinesOf(recorded->sent.front().body);
  }

  // Members are destroyed from the bottom up, so the service goes before the io_context it was
  // created with, and the temporary folder goes last.
  testing_support::TempFolder tmp_;
  FakeViewer fake_;
  testsupport::PageHarness harness_;
  boost::asio::io_context io_;
  std::shared_ptr<portico::stream::StreamService> service_;
  std::unique_ptr<portico::PageTemplate> page_;
};

// With no settings file the form shows port 3335, the in-page player switched on and the values of
// the current preset "LAN VLC". Entries that are not selected end in a space, because the template
// has one before the empty {selected} field.
TEST_F(StreamPagesTest, SettingsFormOnAnEmptyFile) {
  EXPECT_EQ(Config("aktion=streamconfig2").kind, PageResult::Kind::Page);
  auto lines = Rendered();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "PORT=3335 recid= chid= int=checked name=LAN VLC video= audio=");
  for (const char* line : {"playerloop VLC VLC selected", "playerloop WMP WMP ", "presetloop 0 LAN VLC selected",
                           "presetloop 1 LAN WMP ", "presetloop 2 Browser ", "muxloop 0 TS selected",
                           "videocodecloop 1 MPEG-2 selected", "videocodecloop 6 H.264/MPEG-4 AVC ",
                           "videobitrateloop 1024 1024 selected", "videosizeloop 1.00 1.00 selected",
                           "audiocodecloop 1 mp2 selected", "audiobitrateloop 128 128 selected",
                           "audiochannelloop 2 2 selected"})
    EXPECT_TRUE(Has(lines, line)) << line;
  EXPECT_FALSE(Has(lines, "badport"));
  EXPECT_TRUE(std::filesystem::exists(tmp_ / "webstreaming.ini"));  // written back on every request
}

// Each step builds on the file left by the one before. Only values that pass their check replace
// stored ones, and keys the page does not know, such as Keep, survive the rewriting.
TEST_F(StreamPagesTest, QueryChangesTheStreamSettings) {
  testing_support::WriteWholeFile(tmp_ / "webstreaming.ini", "[Main]\nPort=4000\nKeep=me\n");
  // The port is no number, so the stored 4000 stays, while the player from the same request is
  // still taken over.
  Config("aktion=streamconfig2&PORT=abc&Player=WMP");
  EXPECT_EQ(Settings().ReadInteger("Main", "Port", 0), 4000);
  EXPECT_EQ(Settings().ReadString("Main", "Player", ""), "WMP");
  EXPECT_EQ(Settings().ReadString("Main", "Keep", ""), "me");
  EXPECT_TRUE(Has(Rendered(), "playerloop WMP WMP selected"));

  Config("aktion=streamconfig2&PORT=5000&source=1&Preset=1&Internal=1");
  EXPECT_EQ(Settings().ReadInteger("Main", "Port", 0), 5000);
  EXPECT_EQ(harness_.settings.CurrentPreset.Name, "LAN WMP");
  EXPECT_TRUE(Settings().ReadBool("Main", "Internal", false));
  EXPECT_TRUE(Has(Rendered(), "muxloop 3 ASF selected"));

  // A form leaves out a box that is not ticked, so a request with source=1 and no Internal key
  // switches it off. The default of true in the check below proves that a false was really stored.
  Config("aktion=streamconfig2&source=1&Preset=0");
  EXPECT_EQ(harness_.settings.CurrentPreset.Name, "LAN VLC");
  EXPECT_FALSE(Settings().ReadBool("Main", "Internal", true));

  for (const char* outside : {"9", "-1", "x3"}) {
    // Starting from "LAN WMP" shows the difference between a number outside the list, which leaves
    // the choice alone, and text that is no number, which counts as 0 and picks "LAN VLC".
    harness_.settings.CurrentPreset = harness_.settings.Presets[1];
    Config(std::string("aktion=streamconfig2&source=1&Preset=") + outside);
    EXPECT_EQ(harness_.settings.CurrentPreset.Name, outside == std::string("x3") ? "LAN VLC" : "LAN WMP") << outside;
  }
}

TEST_F(StreamPagesTest, SavingAPresetReplacesByNameAndWritesAtOnce) {
  // The plus sign stands for a space, so the name is "lan vlc" and matches "LAN VLC" without
  // regard to case. The entry is replaced in place: the count stays at 3 and the new spelling
  // wins.
  Config("aktion=streamconfig2&savepreset=1&SPRESET=lan+vlc&Mux=3&usevideo=1&VCodec=6&vsize=0.50&Internal=1");
  // A reference to the list itself, so the checks after the second request see the appended preset
  // too.
  auto& presets = harness_.settings.Presets;
  ASSERT_EQ(presets.size(), 3u);
  EXPECT_EQ(presets[0].Name, "lan vlc");
  EXPECT_EQ(presets[0].Muxer, 3);
  EXPECT_TRUE(presets[0].UseVideo);
  EXPECT_EQ(presets[0].VCodec, 6);
  EXPECT_EQ(presets[0].VSize, "0.50");
  EXPECT_EQ(Settings().ReadString("Preset.0", "Name", ""), "lan vlc");
  EXPECT_EQ(Settings().ReadInteger("Preset.0", "Muxer", -1), 3);
  EXPECT_TRUE(Settings().ReadBool("Main", "Internal", false));

  // A new name is appended; its line breaks are dropped; fields outside their tables or with
  // characters of the option syntax are refused.
  Config("aktion=streamconfig2&savepreset=1&SPRESET=Mine%0D%0A%5BMain%5D&Mux=7&ACodec=5&vsize=1%7D%2Cx&vrate=512");
  ASSERT_EQ(presets.size(), 4u);
  // The sent name decodes to "Mine", a line break and "[Main]". Without the break it stays on one
  // line of the file and cannot open a section there.
  EXPECT_EQ(presets[3].Name, "Mine[Main]");
  // Container 7 is outside the table, so the 3 remains. It comes from the preset saved just
  // before, which shows that saving a preset also makes it the current one.
  EXPECT_EQ(presets[3].Muxer, 3);   // kept from the current preset
  EXPECT_EQ(presets[3].ACodec, 1);  // kept
  // The sent size decodes to "1},x", which is no scale text, so the size of the current preset is
  // kept.
  EXPECT_EQ(presets[3].VSize, "0.50");
  EXPECT_EQ(presets[3].VRate, 512);
  EXPECT_FALSE(presets[3].UseVideo);  // absent key
  EXPECT_EQ(Settings().ReadString("Preset.3", "Name", ""), "Mine[Main]");
  EXPECT_TRUE(Has(Rendered(), "presetloop 3 Mine[Main] selected"));
}

// The port is checked before anything else happens: no library call is made and the viewer does
// not change its channel. Refused are text, an empty value, numbers below 1024 or above 65535, the
// port 2349 that channel broadcasts read from, and the server's own 8080.
TEST_F(StreamPagesTest, StartOnAPortNotOursGivesTheFormBackAndStartsNothing) {
  for (const char* port : {"abc", "80", "1023", "65536", "2349", "8080", ""}) {
    // Clears the log for each port, so a call made for one of them is not blamed on the next.
    FakeVlc::Reset();
    Config(std::string("aktion=streamconfig2&start=1&chid=1&Player=VLC&PORT=") + port);
    auto lines = Rendered();
    EXPECT_TRUE(Has(lines, "badport")) << port;
    EXPECT_TRUE(FakeVlc::calls.empty()) << port;
    EXPECT_TRUE(fake_.channelsSet.empty()) << port;
  }
  // A port another program holds on IPv4.
  int holder = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  // The port stays 0 in the bind call, which lets the system pick a free one; getsockname then
  // tells which it was.
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  socklen_t length = sizeof address;
  getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
  // The holder is closed only after this request, so the port is really taken while the page
  // checks it.
  Config("aktion=streamconfig2&start=1&chid=1&PORT=" + std::to_string(ntohs(address.sin_port)));
  close(holder);
  EXPECT_TRUE(Has(Rendered(), "portbusy"));
  EXPECT_TRUE(FakeVlc::calls.empty());
}

TEST_F(StreamPagesTest, RecordingStartBroadcastsTheFirstRecordingWithThatIdAndAFile) {
  const auto file = tmp_ / "rec one.ts";
  testing_support::WriteWholeFile(file, "ts");
  // Two recordings share the id 5 and the first of them has no file on disk. The search must pass
  // over it and take the second.
  fake_.recordings = {{4, "One", file.string()}, {5, "One", (tmp_ / "gone.ts").string()}, {5, "One", file.string()}};
  const uint16_t port = stream_testing::FreePort();
  const PageResult result = Config("aktion=streamconfig2&start=1&recid=5&Player=<b>&PORT=" + std::to_string(port));
  ASSERT_EQ(result.kind, PageResult::Kind::Later);  // waits for the broadcast's first data
  // The space in the file name becomes %20 in the address. The current preset transcodes nothing,
  // so the chain has only its output part, and "010" stands for no options, enabled and no loop.
  EXPECT_EQ(FakeVlc::Only("add"), (std::vector<std::string>{"add 10.0.0.5 file://" + tmp_.Path().string() +
                                                            "/rec%20one.ts #duplicate{dst=std{access=http,mux=ts,dst=:" +
                                                            std::to_string(port) + "}} 010"}));
  EXPECT_TRUE(fake_.channelsSet.empty());
  // The host loses its port 8080 and gets the broadcast's port instead. The player name comes from
  // the request, so its angle brackets must be escaped in the page. Without Internal in the
  // request the separate player page is used.
  EXPECT_EQ(LaterAnswer(), (std::vector<std::string>{"separate tv.local:" + std::to_string(port) + " &lt;b&gt;"}));
  EXPECT_FALSE(Settings().ReadBool("Main", "Internal", true));

  FakeVlc::Reset();
  EXPECT_EQ(Config("aktion=streamconfig2&start=1&recid=6&PORT=" + std::to_string(port)).kind, PageResult::Kind::Page);
  EXPECT_TRUE(FakeVlc::Only("add").empty());  // no such recording: the page, and no broadcast
}

TEST_F(StreamPagesTest, ChannelStartSwitchesAndBroadcastsThePluginStreamForTheBrowser) {
  const uint16_t port = stream_testing::FreePort();
  // An IPv6 host has colons inside its brackets, and only the port behind the bracket may be
  // exchanged.
  harness_.request.host = "[::1]:8080";
  Config("aktion=streamconfig2&start=1&chid=1&Internal=1&Player=VLC&PORT=" + std::to_string(port));
  // The viewer is switched once, to the channel asked for, and the library then reads the plugin's
  // stream from the local port 2349.
  EXPECT_EQ(fake_.channelsSet, (std::vector<int32_t>{1}));
  // The current preset passes the channel's codecs through: the in-page player gets "Browser".
  EXPECT_EQ(FakeVlc::Only("add"),
            (std::vector<std::string>{"add 10.0.0.5 http://127.0.0.1:2349 #transcode{vcodec=h264,vb=2048,scale=0.75,"
                                      "acodec=mp4a,ab=128,channels=2}:duplicate{dst=std{access=http,mux=ts,dst=:" +
                                      std::to_string(port) + "}} 010"}));
  EXPECT_EQ(harness_.settings.CurrentPreset.Name, "LAN VLC");  // the choice itself stays
  // The vlc block is shown for Player=VLC, and the extra line tells the user that "Browser" was
  // used in place of the chosen preset.
  EXPECT_EQ(LaterAnswer(), (std::vector<std::string>{"in-page [::1]:" + std::to_string(port), "vlc",
                                                     "browser instead of LAN VLC"}));
  EXPECT_TRUE(Settings().ReadBool("Main", "Internal", false));

  // A second start from the same client replaces its broadcast.
  Config("aktion=streamconfig2&start=1&chid=0&Player=WMP&PORT=" + std::to_string(port));
  // The log was not cleared since the first start, so one stop in the whole test means that only
  // the replacement caused it. Broadcasts are named by client address, which leaves a single
  // entry.
  EXPECT_EQ(FakeVlc::Only("stop"), (std::vector<std::string>{"stop 10.0.0.5"}));
  EXPECT_EQ(service_->Broadcasts().Broadcasts(), (std::vector<std::string>{"10.0.0.5"}));
}

// The request has no Internal key and so asks for the separate player page, whose template is
// gone. The stored Internal=1 must survive, which shows that a start that cannot be answered does
// not rewrite the settings.
TEST_F(StreamPagesTest, MissingPlayerTemplateAnswers404AndKeepsTheFile) {
  std::filesystem::remove(tmp_ / "streamext.html");
  testing_support::WriteWholeFile(tmp_ / "webstreaming.ini", "[Main]\nInternal=1\n");
  EXPECT_EQ(Config("aktion=streamconfig2&start=1&PORT=40000").kind, PageResult::Kind::NotFound);
  EXPECT_TRUE(Settings().ReadBool("Main", "Internal", false));
}

TEST_F(StreamPagesTest, StreamRequestAnswersPlaylistsStopsOrRefuses) {
  PageResult vlc = Request("stream=start&ip=10.0.0.5:3335&player=VLC");
  EXPECT_EQ(vlc.kind, PageResult::Kind::Text);
  // Compared byte for byte: the header line ends in CR LF, the address line in a plain line feed.
  EXPECT_EQ(vlc.body, "#EXTM3U\r\nhttp://10.0.0.5:3335\n");
  EXPECT_EQ(vlc.contentType, "video/mpeg4; charset=utf-8");
  EXPECT_EQ(vlc.headers,
            "Content-Disposition: attachment; filename=\"streaming.vlc\"\r\nCache-Control: private\r\n"
            "Accept-Ranges: bytes\r\n");
  PageResult wmp = Request("stream=start&ip=host:3335&player=WMP");
  EXPECT_EQ(wmp.body, "http://host:3335\n");
  EXPECT_EQ(wmp.contentType, "video/x-ms-asf; charset=utf-8");
  EXPECT_NE(wmp.headers.find("filename=\"streaming.asx\""), std::string::npos);

  // Player names are matched exactly, so "vlc" in small letters is not found, just like an unknown
  // stream command.
  EXPECT_EQ(Request("stream=start&ip=h:1&player=vlc").kind, PageResult::Kind::NotFound);
  EXPECT_EQ(Request("stream=pause").kind, PageResult::Kind::NotFound);
  // The address is copied into the playlist text, where a decoded line feed would start a second
  // entry. Carriage return, tab and DEL are refused in the same way.
  for (const char* ip : {"h:1%0Afile:///etc/passwd", "h:1%0D", "h%09:1", "h:1%7F"})
    EXPECT_EQ(Request(std::string("stream=start&player=VLC&ip=") + ip).kind, PageResult::Kind::BadRequest) << ip;

  EXPECT_EQ(Request("stream=stop").kind, PageResult::Kind::Page);  // nothing ran: no library call
  EXPECT_TRUE(FakeVlc::calls.empty());
  // Started directly with the address that the harness uses as its peer, so the stop request below
  // finds this broadcast as its own.
  service_->StartBroadcast("10.0.0.5", "/r.ts", 3335, harness_.settings.CurrentPreset);
  Request("stream=stop");
  EXPECT_EQ(FakeVlc::Only("stop"), (std::vector<std::string>{"stop 10.0.0.5"}));
  EXPECT_TRUE(service_->Broadcasts().Broadcasts().empty());
}

// The part after the last colon is cut off only when it is a port: the colons inside the brackets
// of an IPv6 address stay, and so do the brackets. A host without a port and an empty one come
// back unchanged.
TEST(HostWithoutPort, Forms) {
  EXPECT_EQ(portico::stream::HostWithoutPort("tv.local:8080"), "tv.local");
  EXPECT_EQ(portico::stream::HostWithoutPort("tv.local"), "tv.local");
  EXPECT_EQ(portico::stream::HostWithoutPort("[fe80::1]:80"), "[fe80::1]");
  EXPECT_EQ(portico::stream::HostWithoutPort(""), "");
}

}  // namespace
