// Black-box tests of the routing: real sockets, a temporary web root, the fake viewer.
#include "portico/http/router.h"
#include "portico/viewer/channel_list.h"
#include "tests/http/server_fixture.h"

using namespace httptest;
using portico::PageContext;
using portico::PageResult;

namespace {

struct RouteCase {
  const char* target;
  int status;
  const char* contentType;  // "" = not checked
  const char* body;         // exact body; nullptr = not checked
};

class RoutingTest : public ServerTest {};

TEST_F(RoutingTest, RequestsAsTable) {
  ws->pages.Add("epg_list", [](PageContext& c) {
    c.page.Assign("who", "overview");
    return PageResult::Filled();
  });
  const std::string startPage = "v=" + portico::Router::VersionText() + " h=";
  RouteCase cases[] = {
      {"/epg_list.html?aktion=EPG_LIST", 200, "text/html", "list LANG overview\r\n"},  // aktion without case
      {"/epg_list.html?aktion=unknown", 200, "text/html", "list LANG \r\n"},           // language texts only
      {"/ANY.html?aktion=epg_list", 200, "text/html", "any LANG\r\n"},                 // page name does not pick the handler
      {"/style.css", 200, "text/css", "body{color:red}"},
      {"/x.css?a=1", 200, "text/html", "css LANG\r\n"},                                // a query makes it a template
      {"/x.css", 200, "text/css", "css {lngX}"},
      {"/any.html", 200, "text/html", "any LANG\r\n"},                                 // .html without query: template
      {"/Mixed.html", 200, "text/html", "mixed LANG\r\n"},                             // found without regard to case
      {"/readme", 404, "", nullptr},                                               // no extension, no query
      {"/nothing.html?aktion=epg_list", 200, "text/html", "Template not prepared!\r\n"},
      {"/properties.html", 404, "", nullptr},                                      // missing fragment template
      {"/logos/ard.png", 200, "application/binary", "ard logo"},                   // from Logopath/Logos
      {"/logos/webonly.png", 200, "application/binary", "web logo"},               // web root fallback
      {"/logos/none.png", 404, "", nullptr},
      {"/empty.html", 200, "text/html", ""},                                       // empty template: the file
      {"/digits.txt", 200, "text/plain", nullptr},
      {"/any.html?stream=start", 404, "", nullptr},                                // no stream control here
  };
  for (const auto& c : cases) {
    Answer a = Get(c.target);
    EXPECT_EQ(a.status, c.status) << c.target;
    if (*c.contentType) {
      EXPECT_EQ(a.Header("Content-Type"), c.contentType) << c.target;
    }
    if (c.body) {
      EXPECT_EQ(a.body, c.body) << c.target;
    }
  }
  Answer start = Get("/?aktion=epg_list");
  EXPECT_EQ(start.status, 200);
  EXPECT_EQ(start.body.rfind(startPage, 0), 0u) << start.body;
  EXPECT_NE(start.body.find(" l=epg_list.html?aktion=epg_list"), std::string::npos) << start.body;
}

TEST_F(RoutingTest, StartPageWithoutIndexIs404) {
  fs::remove(root / "index.html");
  EXPECT_EQ(Get("/").status, 404);
}

TEST_F(RoutingTest, ViewerNotConnectedGivesNoservicePageForEverything) {
  viewer::ViewerSession::SetConnected(false);
  bool ran = false;
  ws->pages.noservice = [&](PageContext&) {
    ran = true;
    return PageResult::Filled();
  };
  for (const char* target : {"/style.css", "/epg_list.html?aktion=epg_list", "/logos/ard.png", "/x.html?swcommand=1"}) {
    Answer a = Get(target);
    EXPECT_EQ(a.status, 200) << target;
    EXPECT_EQ(a.body, "noservice LANG\r\n") << target;
  }
  // A command does nothing then; the request still names its raw file.
  EXPECT_EQ(Get("/any.html?command=5").body, "any {lngX}");
  EXPECT_TRUE(fake.commandsSent.empty());
  EXPECT_TRUE(fake.channelsSet.empty());
  EXPECT_FALSE(ran);
  Get("/x.html?aktion=NoService");
  EXPECT_TRUE(ran);
}

TEST_F(RoutingTest, CommandsNeedAdministratorRights) {
  ws->settings.AllowGuest = true;
  // Administrator: the command runs and the raw file is sent unfilled.
  Answer a = Get("/any.html?command=abc");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "any {lngX}");
  Get("/any.html?command=8260");
  EXPECT_EQ(fake.commandsSent, (std::vector<int32_t>{-1, 8260}));
  // swcommand tunes the viewer's own list and the page is filled.
  a = Get("/any.html?swcommand=3");
  EXPECT_EQ(a.body, "any LANG\r\n");
  EXPECT_EQ(fake.channelsSet, (std::vector<int32_t>{3}));
  // A guest's commands are not recognised: the page is filled and nothing reaches the viewer.
  for (const char* target : {"/any.html?command=1", "/any.html?swcommand=1", "/any.html?switch=1"}) {
    a = Get(target, BasicAuth("guest", "pixol"));
    EXPECT_EQ(a.status, 200) << target;
    EXPECT_EQ(a.body, "any LANG\r\n") << target;
  }
  EXPECT_EQ(fake.commandsSent.size(), 2u);
  EXPECT_EQ(fake.channelsSet.size(), 1u);
}

TEST_F(RoutingTest, SwitchTunesThePositionOfTheSelectedList) {
  for (const char* name : {"Zero", "One", "Two", "Three", "Four"})
    fake.channels.push_back(testsupport::FakeViewer::ChannelRow(name, 100 + fake.channels.size()));
  fake.favourites = {{std::monostate{}, std::monostate{}, testsupport::FakeViewer::ChannelIDFor(fake.channels[4])}};
  ASSERT_TRUE(viewer::LoadChannels());
  Answer a = Get("/any.html?switch=3");
  EXPECT_EQ(a.body, "any {lngX}");  // the raw file, unfilled
  EXPECT_EQ(fake.findChannelCalls, (std::vector<std::string>{testsupport::FakeViewer::ChannelIDFor(fake.channels[3])}));
  EXPECT_EQ(fake.channelsSet, (std::vector<int32_t>{3}));
  ws->settings.UseFav = true;
  Get("/any.html?switch=0");
  EXPECT_EQ(fake.channelsSet, (std::vector<int32_t>{3, 4}));
  // Past the end of the list: 400, and the connection closes; a negative position does nothing.
  Answer past = Get("/any.html?switch=1");
  EXPECT_EQ(past.status, 400);
  EXPECT_EQ(past.Header("Connection"), "Close");
  EXPECT_EQ(Get("/any.html?switch=-1").status, 200);
  EXPECT_EQ(fake.channelsSet.size(), 2u);
  viewer::ClearChannels();
}

TEST_F(RoutingTest, CrossSiteRequestsCannotChangeState) {
  bool configRan = false, listRan = false;
  auto marks = [](bool& flag) {
    return [&flag](PageContext&) {
      flag = true;
      return PageResult::Filled();
    };
  };
  ws->pages.Add("config", marks(configRan), portico::PageEffect::ChangesState);
  ws->pages.Add("epg_list", marks(listRan));
  ws->pages.Add("my_change", marks(configRan), portico::PageEffect::ChangesState);
  const std::string cross = BasicAuth("admin", "wobnu") + "Sec-Fetch-Site: cross-site\r\n";
  for (const char* target : {"/any.html?command=1", "/any.html?switch=0", "/any.html?swcommand=2",
                             "/any.html?aktion=config", "/any.html?aktion=MY_CHANGE"})
    EXPECT_EQ(Get(target, cross).status, 403) << target;
  EXPECT_TRUE(fake.commandsSent.empty());
  EXPECT_TRUE(fake.channelsSet.empty());
  EXPECT_FALSE(configRan);
  // Stopping a broadcast is a change too; fetching a playlist is not.
  std::vector<std::string> streamRequests;
  ws->Routing().streamRequest = [&](PageContext& c) {
    streamRequests.push_back(c.query.Text("stream"));
    return PageResult::TextAnswer("ok");
  };
  EXPECT_EQ(Get("/any.html?stream=stop", cross).status, 403);
  EXPECT_EQ(Get("/any.html?stream=vlc", cross).status, 200);
  EXPECT_EQ(Get("/any.html?stream=stop").status, 200);
  EXPECT_EQ(streamRequests, (std::vector<std::string>{"vlc", "stop"}));
  // Reading pages cross-site, and changes from the same site or without the header, go on.
  EXPECT_EQ(Get("/epg_list.html?aktion=epg_list", cross).status, 200);
  EXPECT_TRUE(listRan);
  EXPECT_EQ(Get("/any.html?command=1", BasicAuth("admin", "wobnu") + "Sec-Fetch-Site: same-origin\r\n").status, 200);
  EXPECT_EQ(Get("/any.html?aktion=config").status, 200);
  EXPECT_TRUE(configRan);
  EXPECT_EQ(fake.commandsSent, (std::vector<int32_t>{1}));
}

TEST_F(RoutingTest, FilesOutsideTheirFolderAreNotServed) {
  const char* targets[] = {
      "/../outside.txt",
      "/%2e%2e/outside.txt",
      "/%2E%2E%2Foutside.txt",
      "/..%2f..%2f..%2fetc%2fpasswd",
      "/%252e%252e/outside.txt",  // double-encoded: a literal name inside the root, which does not exist
      "/escape.txt",              // symbolic link to a file outside
      "/linkdir/",                // symbolic link to a folder outside
      "/linkdir/index.html",
      "/logos/evil.png",          // a link in the logo folder pointing outside it
      "/logos/../secret.txt",     // climbs out of the web root
      "/logos/..%2fsecret.txt",
      "/x%00.html",
      "/x/logos/../../../outside.txt",
  };
  for (const char* target : targets) {
    Answer a = Get(target);
    EXPECT_EQ(a.status, 404) << target;
    EXPECT_EQ(a.body.find("secret"), std::string::npos) << target;
    EXPECT_EQ(a.body.find("outside index"), std::string::npos) << target;
  }
  // A folder named like the web root but differing in case is another folder.
  fs::create_directories(dir / "web");
  Write(dir / "web" / "other.txt", "other");
  EXPECT_EQ(Get("/../web/other.txt").status, 404);
  EXPECT_EQ(Get("/" + std::string(5000, 'a') + ".txt").status, 404);
}

TEST_F(RoutingTest, RedirectBytesAreExact) {
  ws->pages.Add("go", [](PageContext&) { return PageResult::RedirectTo("index.html?a=\"1\"&b\r\nSet-Cookie: x"); });
  Answer a = Get("/any.html?aktion=go");
  EXPECT_EQ(a.raw,
            "HTTP/1.1 302 Moved\r\nContent-Type: text/html\r\nConnection: Close\r\nContent-Length: 183\r\n"
            "Location: index.html?a=\"1\"&bSet-Cookie: x\r\n\r\n"
            "<HTML><HEAD><TITLE>Redir</TITLE></HEAD>\r\n<BODY>You should be redirected automatically !<BR>\r\n"
            "<A HREF=\"index.html?a=&#x22;1&#x22;&amp;bSet-Cookie: x\">Click Here</A><BR>\r\n</BODY></HTML>");
  EXPECT_EQ(a.body.size(), 183u);
}

TEST_F(RoutingTest, FailingHandlerClosesOnlyItsConnection) {
  ws->pages.Add("boom", [](PageContext&) -> PageResult { throw std::runtime_error("x"); });
  fake.failAll = true;
  RawConnection c(port);
  c.Send("GET /any.html?aktion=boom HTTP/1.1\r\nHost: t\r\n" + BasicAuth("admin", "wobnu") + "\r\n");
  Answer failed = ParseAnswer(c.ReadAll());
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.Header("Connection"), "Close");
  EXPECT_TRUE(c.ClosedByPeer());
  // A failing viewer call ends the request the same way (the page above found the viewer
  // failing and counted it disconnected; a command needs it attached).
  viewer::ViewerSession::SetConnected(true);
  RawConnection d(port);
  d.Send("GET /any.html?command=1 HTTP/1.1\r\nHost: t\r\n" + BasicAuth("admin", "wobnu") + "\r\n");
  EXPECT_EQ(ParseAnswer(d.ReadAll()).status, 500);
  EXPECT_TRUE(d.ClosedByPeer());
  fake.failAll = false;
  EXPECT_EQ(Get("/style.css").status, 200);
  // A query value that does not convert is the client's fault: 400, then the connection closes.
  ws->pages.Add("numbered", [](PageContext& c) {
    c.page.Assign("who", std::to_string(c.query.RequiredInt64("chan_id")));
    return PageResult::Filled();
  });
  Answer bad = Get("/any.html?aktion=numbered&chan_id=abc");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.Header("Connection"), "Close");
  EXPECT_EQ(Get("/any.html?aktion=numbered&chan_id=12").status, 200);
}

TEST_F(RoutingTest, HandlerAnswersLaterWhileOthersAreServed) {
  std::shared_ptr<portico::DeferredAnswer> kept;
  ws->pages.Add("later", [&](PageContext& c) {
    kept = c.defer();
    return PageResult::Later();
  });
  RawConnection slow(port);
  slow.Send("GET /any.html?aktion=later HTTP/1.1\r\nHost: t\r\n" + BasicAuth("admin", "wobnu") + "\r\n");
  EXPECT_EQ(slow.ReadAnswer(std::chrono::milliseconds(300)), "");  // nothing yet
  EXPECT_FALSE(slow.ClosedByPeer());
  EXPECT_EQ(Get("/style.css").status, 200);                        // others go on meanwhile
  ASSERT_TRUE(kept);
  boost::asio::post(ws->IoContext(), [&] { kept->Send(PageResult::TextAnswer("done", "text/plain")); });
  Answer a = ParseAnswer(slow.ReadAnswer());
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "done");
  // The connection stays usable.
  slow.Send("GET /style.css HTTP/1.1\r\nHost: t\r\n" + BasicAuth("admin", "wobnu") + "\r\n");
  EXPECT_EQ(ParseAnswer(slow.ReadAnswer()).body, "body{color:red}");
}

}  // namespace
