/*
 * Checks the page of a single programme, chosen either by channel position and time or by the id
 * of a recording. SetUp gives the fake viewer two channels, of which only Beta, at position 1, has
 * entries: the news and, right after it, Later. Run renders kDetails for one query and EntryLine
 * builds the main line expected for the news, so the tests differ mainly in query, rights and
 * settings. What cannot be found leaves fields empty, while a position past the end of the list
 * throws.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "portico/pages/guide/programme_details.h"
#include "tests/pages/guide_pages_fixture.h"

using platform::EncodeDate;
using platform::EncodeTime;
using platform::FloatToText;
using testsupport::FakeViewer;

namespace {

// The switch link has two places: inside withrights when an entry is found, in the main line when
// a valid channel has none at that moment. The block appears only for a guide entry and sufficient
// rights.
const std::vector<std::string> kDetails = {
    "N{channel_name}|{channellogo}|{date}|{start}|{stop}|{title}|{subtitle}|{genre}|{text}|{streamurl}|{switchurl}",
    "<!-- START BLOCK : withrights -->",
    "W{recurl}|{doclose}|{switchurl}",
    "<!-- END BLOCK : withrights -->",
};

class ProgrammeDetailsTest : public GuidePagesTest {
 protected:
  void SetUp() override {
    GuidePagesTest::SetUp();
    fake_.channels = {FakeViewer::ChannelRow("Alpha", 100, 0, 1, 1), FakeViewer::ChannelRow("Beta", 200, 0, 1, 1)};
    start_ = EncodeDate(2026, 12, 16) + EncodeTime(20, 15);
    testsupport::FakeGuideEvent news;
    news.serviceID = 200;
    news.transportStreamID = 1;
    // 0x21 is 33, the key under which the language file's Content section holds the genre text.
    news.content = 0x21;
    news.title = "News <live>";
    news.description = "Rain\nlater";
    news.start = start_;
    news.end = start_ + EncodeTime(0, 45);
    testsupport::FakeGuideEvent later = news;
    later.title = "Later";
    // Later runs 21:00-22:00, without a gap after the news; its content 0 stands for no genre.
    later.start = news.end;
    later.end = news.end + EncodeTime(1, 0);
    later.content = 0;
    fake_.events = {news, later};
    LoadChannels();
    // 20:35, well inside the news (20:15-21:00).
    mid_ = FloatToText(start_ + EncodeTime(0, 20));
  }
  std::vector<std::string> Run(const std::string& params) {
    auto page = Template(kDetails);
    client_->Params = params;
    RunPage(pages::ProgrammeDetailsPage, *page);
    return Lines(*page);
  }
  // The date and the start time bring their own separators, so these are missing too when there is
  // no entry. A line break in the description is kept and an HTML break put after it.
  std::string EntryLine(const std::string& switchurl) const {
    return "NBeta|| | Wednesday, December 16, 2026|8:15 PM - |9:00 PM|News &lt;live&gt;||(news/wheather report)|"
           "Rain\n<BR>later|streamconfig2.html?aktion=streamconfig2&chid=1|" + switchurl;
  }

  double start_ = 0;
  std::string mid_;
};

TEST_F(ProgrammeDetailsTest, ShowsTheEntryAtTheMomentWithRecordAndSwitchLinks) {
  server_.settings.ShowRecWin = true;
  // The referer is decoded from the query and encoded anew for the link, where the underscore
  // turns into %5F as well. The direct timer_add link in the next test leaves it out.
  EXPECT_EQ(Run("aktion=epg_details&time=" + mid_ + "&channel=1&referer=epg_list.html%3Fx%3D1"),
            (std::vector<std::string>{
                EntryLine(""),
                "Wtimer_new.html?aktion=timer_new&channel=1&time=" + mid_ +
                    "&referer=epg%5Flist.html%3Fx%3D1&silent=1|;window.close();|index.html?switch=1",
            }));
}

TEST_F(ProgrammeDetailsTest, RightsSettingsAndMissingEntries) {
  struct Case {
    const char* name;
    uint8_t rights;
    bool showRecWin;
    std::string params;
    std::vector<std::string> expected;
  };
  // Ten bars with nothing between them: every field after the channel name is empty.
  const std::string noEntry = "NBeta||||||||||";
  const Case cases[] = {
      {"guest", 2, true, "time=" + mid_ + "&channel=1", {EntryLine("")}},
      {"no record window", 12, false, "time=" + mid_ + "&channel=1&referer=x",
       {EntryLine(""), "Wtimer_add.html?aktion=timer_add&channel=1&time=" + mid_ + "&silent=1||index.html?switch=1"}},
      {"no time", 12, true, "channel=1", {noEntry + "index.html?switch=1"}},
      {"time not a number", 2, true, "channel=1&time=soon", {noEntry}},
      {"nothing at that moment", 12, true, "channel=0&time=" + mid_, {"NAlpha||||||||||index.html?switch=0"}},
      {"channel not a number", 12, true, "channel=first&recID=7", {"N||||||||||"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    client_->Rights = c.rights;
    server_.settings.ShowRecWin = c.showRecWin;
    EXPECT_EQ(Run(c.params), c.expected);
  }
  // An entry without a genre shows none.
  const std::string laterMid = FloatToText(start_ + EncodeTime(1, 0));
  const auto lines = Run("channel=1&time=" + laterMid);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("|Later|||"), std::string::npos) << lines[0];
}

TEST_F(ProgrammeDetailsTest, GenreTextsComeFromTheLoadedLanguage) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("details_lang_" + std::to_string(::getpid()));
  fs::create_directories(dir / "Language");
  std::ofstream(dir / "Language" / "rc_english.lng") << "[Webserv]\n[Content]\n33=Wetter & mehr\n";
  // The texts are read into memory here, so the directory can go before the page is rendered.
  portico::LoadLanguage(server_.language, dir.string() + "/", "english");
  fs::remove_all(dir);
  const auto lines = Run("channel=1&time=" + mid_);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("|(Wetter &amp; mehr)|"), std::string::npos) << lines[0];
}

TEST_F(ProgrammeDetailsTest, RecordingBranch) {
  testsupport::FakeRecording rec;
  rec.id = 7;
  rec.channel = "Gamma \"HD\"";
  rec.title = "Film";
  rec.description = "Long <b>";
  rec.startTime = start_;
  rec.duration = EncodeTime(1, 30);
  testsupport::FakeRecording other = rec;
  other.id = 8;
  other.title = "Other";
  // The wanted recording stands second, so it has to be found by its id and not by its place in
  // the list. Its end is 20:15 plus 1:30, hence 9:45 PM.
  fake_.recordings = {other, rec};
  EXPECT_EQ(Run("recID=7"),
            (std::vector<std::string>{"NGamma &#x22;HD&#x22;|| | Wednesday, December 16, 2026|8:15 PM - |9:45 PM|"
                                      "Film|||Long &lt;b&gt;|streamconfig2.html?aktion=streamconfig2&recid=7|"}));
  EXPECT_EQ(Run("recID=9"), (std::vector<std::string>{"N||||||||||"}));
  EXPECT_EQ(Run("recID=-1"), (std::vector<std::string>{"N||||||||||"}));
  // A channel in the query wins over a recording.
  EXPECT_EQ(Run("recID=7&channel=0"), (std::vector<std::string>{"NAlpha||||||||||index.html?switch=0"}));
}

TEST_F(ProgrammeDetailsTest, PositionPastTheListEndsTheRequest) {
  // With two channels the valid positions are 0 and 1.
  EXPECT_ANY_THROW(Run("channel=2&time=" + mid_));
}

}  // namespace
