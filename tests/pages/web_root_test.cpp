// The shipped templates must carry every block and value their pages fill; a misspelt name
// silently drops that part of the page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "portico/template/page_template.h"

namespace {

struct Expected {
  const char* file;
  std::vector<std::pair<std::string, std::vector<std::string>>> blocks;  // block -> variables
};

TEST(WebRoot, TemplatesCarryEveryBlockAndVariableOfTheirPage) {
  const Expected pages[] = {
      {"epg_list.html",
       {{"_ROOT", {"progname", "switchurl", "channellogo"}},
        {"chanloop", {"selected", "id", "name"}},
        {"dayloop", {"title"}},
        {"epgloop", {"starttime", "epgtitle", "subtitlelong", "subtitle", "epgdetail", "infurl1", "recurl", "doclose"}},
        {"even", {}},
        {"uneven", {}}}},
      {"epg_details.html",
       {{"_ROOT", {"channel_name", "channellogo", "date", "start", "stop", "title", "subtitle", "genre", "text",
                   "streamurl", "switchurl"}},
        {"withrights", {"recurl", "doclose", "switchurl"}}}},
      {"index.html", {{"_ROOT", {"version", "host", "loginpage"}}}},
      {"streamtoken.html",
       {{"_ROOT", {"adminstate", "gueststate", "guestnote"}},
        {"newtoken", {"token", "playlisturl", "guideurl", "startlink"}},
        {"revoked", {}},
        {"norights", {}}}},
      {"timer_list.html",
       {{"timerloop", {"cdesc", "dor", "start", "title", "id"}},
        {"withrights", {"modurl", "delurl"}},
        {"even", {}},
        {"uneven", {}},
        {"activated", {}},
        {"deactivated", {}},
        {"recording", {}}}},
      {"timer_new.html",
       {{"_ROOT", {"activeja", "activenein", "dor", "starth", "startm", "endh", "endm", "title", "summary", "referer",
                   "timer_add", "timer_id", "source", "timer_do", "diableAV", "D0", "D1", "D2", "D3", "D4", "D5", "D6"}},
        {"chanloop", {"selected", "id", "name"}},
        {"recloop", {"selected", "id", "name"}},
        {"exitloop", {"selected", "id", "name"}}}},
      {"rec_list.html",
       {{"_ROOT", {"linkrefresh", "linkcleanup", "dsort", "csort", "tsort"}},
        {"chanloop", {"date", "lngnew", "channel", "name", "infurl", "streamurl", "delurl", "id"}},
        {"even", {}},
        {"uneven", {}}}},
      {"properties.html", {{"propertiesloop", {"property"}}}},
      {"teletext.html", {{"_ROOT", {"page", "sub"}}}},
      {"config.html",
       {{"_ROOT", {"PORT", "USERNAME", "PASSWORD", "PWGUEST", "USERNAMEGUEST", "TM_HOURSSHOW", "GUEST_ACCOUNT",
                   "TM_MARGIN_BEGIN", "TM_MARGIN_END", "favyes", "favno", "SHOWTV", "SHOWRADIO", "RECWIN"}},
        {"refused", {"badport"}},
        {"saved", {}},
        {"restart", {}},
        {"iploop", {"id", "name", "selected"}},
        {"languageloop", {"id", "name", "selected"}},
        {"loginloop", {"id", "name", "selected"}}}},
      {"epg_daylist.html",
       {{"_ROOT", {"cbtoday", "cbNow", "cbtime", "fromnow", "now", "displaytype"}},
        {"grouploop", {"groupname"}},
        {"dayloop", {"showfirst", "title", "channellogo"}},
        {"epgloop", {"starttime", "epgtitle", "subtitlelong", "subtitle", "epgdetail", "infurl", "recurl", "doclose"}},
        {"even", {}},
        {"uneven", {}}}},
      {"prog_summary.html",
       {{"_ROOT", {"now"}},
        {"chanloop", {}},
        {"dayloop", {"proglink", "progname", "channellogo", "start", "longdate", "title", "switchurl", "subtitlelong",
                     "subtitle", "epgdetail", "doclose", "recurl", "infurl1"}},
        {"epgloop", {}}}},
      {"epg_search.html",
       {{"_ROOT", {"cbtitle", "cbsubtitle", "cbdescription", "vstartH", "vstartMin", "vendH", "vendMin", "searchphrase"}},
        {"chanloop", {"id", "name", "selected"}},
        {"genreloop", {"genre_id", "genre_name", "genre_selected"}},
        {"results", {"searchcount"}},
        {"dayloop", {"title", "channellogo"}},
        {"epgloop", {"startdate", "starttime", "epgtitle", "subtitlelong", "subtitle", "epgdetail", "infurl", "doclose",
                     "recurl"}},
        {"even", {}},
        {"uneven", {}}}},
      {"fb.html", {{"_ROOT", {"host"}}, {"chanloop", {"selected", "id", "name"}}}},
  };
  for (const auto& page : pages) {
    SCOPED_TRACE(page.file);
    portico::PageTemplate t;
    ASSERT_TRUE(t.LoadFromFile(std::string(TELARION_SOURCE_DIR) + "/webroot/" + page.file));
    t.Prepare();
    for (const auto& [block, variables] : page.blocks) {
      for (const auto& v : variables) {
        EXPECT_TRUE(t.BlockHasVariable(block, v)) << block << "." << v;
      }
      if (variables.empty()) {
        EXPECT_NO_THROW(t.BlockHasVariable(block, "x")) << block;
      }
    }
  }
}

}  // namespace
