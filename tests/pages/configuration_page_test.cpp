/*
 * Drives the configuration page with query strings and checks the rendered form, the resulting
 * settings and the number of saves. Each test starts from the settings made in SetUp and a
 * temporary program folder with language files. Run expects an ordinary page as the outcome, so
 * the tests for a redirect and for an exception call RunPage themselves. The harness counts saves
 * and records language loads, which lets a test prove that a refused request had no side effects.
 */
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "portico/pages/config/configuration_page.h"
#include "tests/pages/guide_pages_fixture.h"

namespace {

// The first line puts a letter before every value, so an empty value is still visible in its
// place. The hours to show are rendered through TM_HOURSSHOW but taken from the form field
// TM_HOURSTOSHOW; the last case of FieldRulesWhenSaving checks that a posted TM_HOURSSHOW changes
// nothing.
const std::vector<std::string> kConfig = {
    "P{PORT}|U{USERNAME}|W{PASSWORD}|G{PWGUEST}|N{USERNAMEGUEST}|H{TM_HOURSSHOW}|A{GUEST_ACCOUNT}|B{TM_MARGIN_BEGIN}|"
    "E{TM_MARGIN_END}|Y{favyes}|O{favno}|T{SHOWTV}|R{SHOWRADIO}|C{RECWIN}|L{lngConfig}",
    "<!-- START BLOCK : refused -->",
    "refused {badport}",
    "<!-- END BLOCK : refused -->",
    "<!-- START BLOCK : saved -->",
    "saved",
    "<!-- END BLOCK : saved -->",
    "<!-- START BLOCK : restart -->",
    "restart",
    "<!-- END BLOCK : restart -->",
    "<!-- START BLOCK : iploop -->",
    "ip {id}|{name}|{selected}",
    "<!-- END BLOCK : iploop -->",
    "<!-- START BLOCK : languageloop -->",
    "language {id}|{name}|{selected}",
    "<!-- END BLOCK : languageloop -->",
    "<!-- START BLOCK : loginloop -->",
    "start {id}|{name}|{selected}",
    "<!-- END BLOCK : loginloop -->",
};

class ConfigurationPageTest : public GuidePagesTest {
 protected:
  void SetUp() override {
    GuidePagesTest::SetUp();
    // The process id keeps test processes that run at the same time out of each other's folder.
    dir_ = std::filesystem::temp_directory_path() / ("config-page-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_ / "Language");
    // The temporary streams create empty files, as only the names matter here. readme.txt does not
    // have the form rc_NAME.lng and must stay out of the language list.
    for (const char* name : {"rc_english.lng", "rc_deutsch.lng", "readme.txt"}) std::ofstream(dir_ / "Language" / name);
    server_.programDir = dir_.string() + "/";
    // These texts also name the start pages: with lngWhatsnow=Now the entry prog_summary is listed
    // as "Now".
    server_.language.lines = {"lngConfig=Settings",     "lngprgOverview=Guide", "lngRecordings=Recordings",
                              "lngTimer=Timers",        "lngWhatsnow=Now",      "lngWhatstoday=Today"};
    portico::WebSettings& s = server_.settings;
    s.Port = "8080";
    s.User = "admin";
    // The two stored passwords differ, so a test can tell that each field keeps its own value.
    s.Password = "$argon2id$stored-admin";
    s.Guest = "guest";
    s.GuestPassword = "$argon2id$stored-guest";
    s.IP = "127.0.0.1";
    s.Startpage = "epg_list";
    s.Language = "english";
    s.EPGBefore = 5;
    s.EPGAfter = 10;
    s.Showhours = 6;
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    GuidePagesTest::TearDown();
  }

  // Sends the query with the client's current rights and returns the rendered lines. The check on
  // the result kind makes a redirect fail the test here rather than show up as odd lines.
  std::vector<std::string> Run(const std::string& params) {
    auto page = Template(kConfig);
    client_->Params = params;
    const portico::PageResult r = RunPage(pages::ConfigurationPage, *page);
    EXPECT_EQ(r.kind, portico::PageResult::Kind::Page);
    return Lines(*page);
  }
  static bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  static std::vector<std::string> Starting(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> out;
    // rfind with position 0 can match only at the start, so this is a prefix test and not a search
    // through the line.
    for (const auto& l : lines)
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }

  // Every field of the form, as the shipped template sends it.
  static constexpr const char* kFullForm =
      "aktion=config&save=Save&PORT=8081&USERNAME=boss&PASSWORD=&IP=0.0.0.0&LOGINPAGE=timer_list&cbGuest=on"
      "&USERNAMEGUEST=visitor&PWGUEST=&cbTV=on&cbRecWin=on&FAV_SELECT=1&TM_MARGIN_BEGIN=2&TM_HOURSTOSHOW=12"
      "&TM_MARGIN_END=7&LANGUAGE=english";

  std::filesystem::path dir_;
};

TEST_F(ConfigurationPageTest, ShowsTheSettingsEscapedAndNeverAPassword) {
  portico::WebSettings& s = server_.settings;
  // These values hold quotes, angle brackets and an ampersand, each of which would break the form
  // if it were rendered as it stands. W and G must come out empty although both passwords are set.
  s.Port = "80\"><script>";
  s.User = "a<b>&\"c\"";
  s.Guest = "g'x";
  s.AllowGuest = true;
  s.ShowRadio = false;
  const std::vector<std::string> lines = Run("aktion=config");
  EXPECT_EQ(lines.at(0),
            "P80&#x22;&gt;&lt;script&gt;|Ua&lt;b&gt;&amp;&#x22;c&#x22;|W|G|Ng&#x27;x|H6|Achecked|B5|E10|Y|Ochecked|"
            "Tchecked|R|Cchecked|L");
  // A plain view reaches the viewer too; the guest test relies on this list staying empty when the
  // page is refused.
  EXPECT_EQ(fake_.usedDirectories, std::vector<std::string>{"c:\\temp\\"});
  EXPECT_EQ(server_.saves, 0);
  EXPECT_FALSE(Has(lines, "saved"));
}

TEST_F(ConfigurationPageTest, AddressLanguageAndStartPageLists) {
  server_.settings.Startpage = "timer_list";
  server_.settings.Language = "deutsch";
  std::vector<std::string> lines = Run("aktion=config");
  const std::vector<std::string> ips = Starting(lines, "ip ");
  ASSERT_GE(ips.size(), 2u);
  EXPECT_EQ(ips[0], "ip 0.0.0.0|0.0.0.0|");
  EXPECT_EQ(ips[1], "ip 127.0.0.1|127.0.0.1|selected");
  std::vector<std::string> languages = Starting(lines, "language ");
  // Directory order is unspecified, so the names are sorted before the comparison.
  std::sort(languages.begin(), languages.end());
  EXPECT_EQ(languages, (std::vector<std::string>{"language deutsch|deutsch|selected", "language english|english|"}));
  EXPECT_EQ(Starting(lines, "start "),
            (std::vector<std::string>{"start prog_summary|Now|", "start epg_daylist|Today|", "start epg_list|Guide|",
                                      "start timer_list|Timers|selected", "start rec_list|Recordings|"}));

  // An address that is not offered selects nothing.
  server_.settings.IP = "192.0.2.77";
  // A row ends in its selected value, so a final bar means that nothing was selected in that row.
  lines = Run("aktion=config");
  for (const std::string& ip : Starting(lines, "ip ")) EXPECT_EQ(ip.back(), '|') << ip;
}

TEST_F(ConfigurationPageTest, SavingTakesTheFormOverInTheTablesWay) {
  const std::vector<std::string> lines = Run(kFullForm);
  const portico::WebSettings& s = server_.settings;
  EXPECT_EQ(s.Port, "8081");
  EXPECT_EQ(s.User, "boss");
  EXPECT_EQ(s.Password, "$argon2id$stored-admin");  // an empty password field keeps it
  EXPECT_EQ(s.IP, "0.0.0.0");
  EXPECT_EQ(s.Startpage, "timer_list");
  EXPECT_TRUE(s.AllowGuest);
  EXPECT_EQ(s.Guest, "visitor");
  EXPECT_EQ(s.GuestPassword, "$argon2id$stored-guest");
  EXPECT_TRUE(s.ShowTV);
  EXPECT_FALSE(s.ShowRadio);  // an unchecked box is not sent
  EXPECT_TRUE(s.ShowRecWin);
  EXPECT_TRUE(s.UseFav);
  EXPECT_EQ(s.EPGBefore, 2);
  EXPECT_EQ(s.Showhours, 12);
  EXPECT_EQ(s.EPGAfter, 7);
  EXPECT_EQ(server_.saves, 1);
  // The form sends "english", which is already the language in use, so nothing is loaded.
  EXPECT_TRUE(server_.languagesLoaded.empty());
  // The page shows what was saved, and that port and address wait for the next start.
  EXPECT_EQ(lines.at(0).substr(0, 14), "P8081|Uboss|W|");
  EXPECT_TRUE(Has(lines, "saved"));
  EXPECT_TRUE(Has(lines, "restart"));
}

TEST_F(ConfigurationPageTest, FieldRulesWhenSaving) {
  const struct {
    const char* params;
    std::function<void(const portico::WebSettings&)> check;
  } cases[] = {
      {"apply=1&PORT=8080&PASSWORD=new%20one&PWGUEST=g%3Ap",
       [](const portico::WebSettings& s) {
         // The values arrive decoded: new%20one becomes "new one" and g%3Ap becomes "g:p".
         EXPECT_EQ(s.Password, "new one");
         EXPECT_EQ(s.GuestPassword, "g:p");
       }},
      // Absent fields: texts become empty, check boxes off, the numbers and the favourites stay.
      {"save=1&PORT=8080",
       [](const portico::WebSettings& s) {
         EXPECT_EQ(s.IP, "");
         EXPECT_EQ(s.User, "");
         EXPECT_FALSE(s.ShowTV);
         // The favourites start switched on, so this shows that an absent FAV_SELECT leaves them,
         // while FAV_SELECT=2 in the next case switches them off.
         EXPECT_TRUE(s.UseFav);
         EXPECT_EQ(s.EPGBefore, 5);
         EXPECT_EQ(s.Showhours, 6);
       }},
      {"save=1&PORT=8080&TM_MARGIN_BEGIN=abc&TM_MARGIN_END=&TM_HOURSTOSHOW=-3&FAV_SELECT=2",
       [](const portico::WebSettings& s) {
         // "abc" and an empty text are no numbers, so the margins stay at 5 and 10. -3 is a number
         // and is taken over.
         EXPECT_EQ(s.EPGBefore, 5);
         EXPECT_EQ(s.EPGAfter, 10);
         EXPECT_EQ(s.Showhours, -3);
         EXPECT_FALSE(s.UseFav);
       }},
      {"save=1&PORT=8080&TM_HOURSSHOW=9", [](const portico::WebSettings& s) { EXPECT_EQ(s.Showhours, 6); }},
  };
  server_.settings.UseFav = true;
  // Every case starts again from this copy; otherwise the password set by the first case would
  // carry over into the others. The save count is not reset, hence the comparison with the count
  // before each run.
  const portico::WebSettings base = server_.settings;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    server_.settings = base;
    const int savesBefore = server_.saves;
    Run(c.params);
    EXPECT_EQ(server_.saves, savesBefore + 1);
    c.check(server_.settings);
  }
}

TEST_F(ConfigurationPageTest, APortThatIsNoPortSavesNothing) {
  // 0 and 65536 lie just outside the accepted range, whose upper end 65535 is saved below. "80x",
  // "+80" and "8%200", which decodes to "8 0", contain digits but are not made of digits alone.
  for (const char* port : {"", "abc", "0", "65536", "80x", "-1", "+80", "8%200"}) {
    SCOPED_TRACE(port);
    const portico::WebSettings before = server_.settings;
    const int savesBefore = server_.saves;
    // User, address and language all differ from the stored ones, so a check made after taking
    // over any of them would be noticed. The port comes last so that each value can simply be
    // appended.
    const std::vector<std::string> lines =
        Run(std::string("save=1&USERNAME=changed&IP=0.0.0.0&LANGUAGE=deutsch&PORT=") + port);
    EXPECT_EQ(server_.saves, savesBefore);
    EXPECT_EQ(server_.settings.User, before.User);
    EXPECT_EQ(server_.settings.IP, before.IP);
    EXPECT_EQ(server_.settings.Port, before.Port);
    EXPECT_TRUE(server_.languagesLoaded.empty());
    EXPECT_FALSE(Has(lines, "saved"));
    EXPECT_EQ(Starting(lines, "refused").size(), 1u);
  }
  // The refused value is shown escaped.
  EXPECT_TRUE(Has(Run("save=1&PORT=%3Cb%3E"), "refused &lt;b&gt;"));
  EXPECT_TRUE(Has(Run("save=1&PORT=65535"), "saved"));
}

TEST_F(ConfigurationPageTest, LanguageChangeLoadsTheLanguageBeforeSaving) {
  std::vector<std::string> lines = Run("save=1&PORT=8080&IP=127.0.0.1&LANGUAGE=deutsch");
  // The empty language file from SetUp is not read here: the harness records the requested name.
  EXPECT_EQ(server_.languagesLoaded, std::vector<std::string>{"deutsch"});
  EXPECT_EQ(server_.settings.Language, "deutsch");
  EXPECT_EQ(server_.saves, 1);
  EXPECT_FALSE(Has(lines, "restart"));  // neither port nor address changed
  // The page itself is in the new language.
  EXPECT_EQ(lines.at(0).substr(lines.at(0).rfind('|')), "|LSettings");
  // The same language again loads nothing; an absent one counts as empty, which differs.
  Run("save=1&PORT=8080&LANGUAGE=deutsch");
  EXPECT_EQ(server_.languagesLoaded.size(), 1u);
  Run("save=1&PORT=8080");
  EXPECT_EQ(server_.languagesLoaded, (std::vector<std::string>{"deutsch", ""}));
}

TEST_F(ConfigurationPageTest, NoLanguageFileFailsTheRequestAndChangesNothing) {
  // Makes the language load fail. Because the load comes before the settings are replaced and
  // saved, the old port, user and password must all survive the exception.
  server_.languageMissing = true;
  const portico::WebSettings before = server_.settings;
  auto page = Template(kConfig);
  client_->Params = "save=1&PORT=9000&USERNAME=other&PASSWORD=pw&LANGUAGE=latin";
  EXPECT_THROW(RunPage(pages::ConfigurationPage, *page), std::runtime_error);
  EXPECT_EQ(server_.saves, 0);
  EXPECT_EQ(server_.settings.Port, before.Port);
  EXPECT_EQ(server_.settings.User, before.User);
  EXPECT_EQ(server_.settings.Password, before.Password);
}

TEST_F(ConfigurationPageTest, GuestsAreSentAwayAndWithoutTheViewerNothingHappens) {
  client_->Rights = portico::kGuestRights;
  auto page = Template(kConfig);
  client_->Params = kFullForm;
  const portico::PageResult r = RunPage(pages::ConfigurationPage, *page);
  EXPECT_EQ(r.kind, portico::PageResult::Kind::Redirect);
  EXPECT_EQ(r.url, "epg_list.html?aktion=epg_list");
  EXPECT_EQ(server_.saves, 0);
  EXPECT_EQ(server_.settings.User, "admin");
  // The redirect is decided before the viewer is used, so no directory was asked for.
  EXPECT_TRUE(fake_.usedDirectories.empty());

  // With full rights restored, the detached viewer is the only reason left for the page to do
  // nothing.
  client_->Rights = portico::kAdministratorRights;
  viewer::ViewerSession::Detach();
  const std::vector<std::string> lines = Run(kFullForm);
  EXPECT_EQ(server_.saves, 0);
  // Not even the language text is filled in; unassigned placeholders render as nothing.
  EXPECT_EQ(lines.at(0), "P|U|W|G|N|H|A|B|E|Y|O|T|R|C|L");
  EXPECT_TRUE(Starting(lines, "ip ").empty());
}

}  // namespace
