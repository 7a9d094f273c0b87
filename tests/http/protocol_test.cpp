// Accounts, static files, methods, keep-alive and the server's limits, over real sockets.
#include "portico/http/accounts.h"
#include "tests/http/server_fixture.h"

using namespace httptest;
using portico::PageContext;
using portico::PageResult;

namespace {

class AccountsTest : public ServerTest {};

TEST_F(AccountsTest, CredentialsAsTable) {
  ws->settings.GuestPassword = "";
  struct Case {
    std::string password, guestPassword;
    bool allowGuest;
    std::string headers;
    int status;
  } cases[] = {
      {"wobnu", "pixol", false, "", 401},
      {"wobnu", "pixol", false, BasicAuth("admin", "wobnu"), 200},
      {"wobnu", "pixol", false, BasicAuth("Admin", "wobnu"), 401},  // user names are case-sensitive
      {"wobnu", "pixol", false, BasicAuth("admin", "WOBNU"), 401},
      {"wobnu", "pixol", false, BasicAuth("guest", "pixol"), 401},  // guest not allowed
      {"wobnu", "pixol", true, BasicAuth("guest", "pixol"), 200},
      {"wobnu", "", true, BasicAuth("guest", ""), 401},             // empty guest password: no guest
      {"a:b", "pixol", false, BasicAuth("admin", "a:b"), 200},      // ":" inside the password
      {"wobnu", "pixol", false, "Authorization: Digest abc\r\n", 401},
      {"wobnu", "pixol", false, "Authorization: Basic %%%\r\n", 401},
      {"", "pixol", false, "", 200},                                // no password: nobody is asked
      {portico::HashPassword("h1"), "pixol", false, BasicAuth("admin", "h1"), 200},
      {portico::HashPassword("h1"), "pixol", false, BasicAuth("admin", "h2"), 401},
  };
  // The settings change while the server runs, so each row also shows that a request is judged by
  // the values in force at that moment.
  for (const auto& c : cases) {
    ws->settings.Password = c.password;
    ws->settings.GuestPassword = c.guestPassword;
    ws->settings.AllowGuest = c.allowGuest;
    Answer a = Get("/style.css", c.headers);
    EXPECT_EQ(a.status, c.status) << c.password << " / " << c.headers;
    // A refusal must name the login scheme and must not carry the file: "color" stands in the text
    // of style.css.
    if (a.status == 401) {
      EXPECT_EQ(a.Header("WWW-Authenticate"), "Basic realm=\"Telarion\"");
      EXPECT_EQ(a.body.find("color"), std::string::npos);
    }
  }
}

TEST_F(AccountsTest, RightsFollowTheLogin) {
  ws->settings.AllowGuest = true;
  // -1 means that no handler has run; 0 and 1 are what the handler saw. `ask` returns only after
  // the answer is in, so the value belongs to the request just made.
  int adminSeen = -1;
  ws->pages.Add("who", [&](PageContext& c) {
    adminSeen = c.IsAdministrator();
    return PageResult::Filled();
  });
  // One keep-alive connection switching accounts: rights follow the last login.
  RawConnection c(port);
  // Each call uses the same connection, so rights kept from an earlier login would show up here.
  auto ask = [&](const std::string& auth) {
    c.Send("GET /any.html?aktion=who HTTP/1.1\r\nHost: t\r\n" + auth + "\r\n");
    return ParseAnswer(c.ReadAnswer()).status;
  };
  EXPECT_EQ(ask(BasicAuth("guest", "pixol")), 200);
  EXPECT_EQ(adminSeen, 0);
  EXPECT_EQ(ask(BasicAuth("admin", "wobnu")), 200);
  EXPECT_EQ(adminSeen, 1);
  EXPECT_EQ(ask(BasicAuth("guest", "pixol")), 200);
  EXPECT_EQ(adminSeen, 0);
  // Without a password every request has administrator rights, and `command` works.
  ws->settings.Password = "";
  EXPECT_EQ(ask(""), 200);
  EXPECT_EQ(adminSeen, 1);
  EXPECT_EQ(Get("/any.html?command=7", "").status, 200);
  // Exactly one entry, so none of the earlier requests sent a command either.
  EXPECT_EQ(fake.commandsSent, (std::vector<int32_t>{7}));
  // A wrong password: 401 and no handler runs.
  ws->settings.Password = "wobnu";
  adminSeen = -1;
  EXPECT_EQ(ask(BasicAuth("admin", "nope")), 401);
  // Still -1, so the page was not run and then hidden behind the 401.
  EXPECT_EQ(adminSeen, -1);
}

TEST_F(AccountsTest, ChangedPasswordTakesEffectOnTheNextRequest) {
  ws->settings.Password = portico::HashPassword("old");
  // This login must succeed first: it gives the server a check to remember, which the next stored
  // value has to make worthless.
  EXPECT_EQ(Get("/style.css", BasicAuth("admin", "old")).status, 200);
  ws->settings.Password = portico::HashPassword("new");
  EXPECT_EQ(Get("/style.css", BasicAuth("admin", "old")).status, 401);
  EXPECT_EQ(Get("/style.css", BasicAuth("admin", "new")).status, 200);
}

class StaticFileTest : public ServerTest {};

TEST_F(StaticFileTest, RangesAndHead) {
  // Both ends of a range are included, so 10-14 is five bytes. The digits repeat every ten bytes,
  // which is why byte 10 is "0" again.
  Answer a = Get("/digits.txt", BasicAuth("admin", "wobnu") + "Range: bytes=10-14\r\n");
  EXPECT_EQ(a.status, 206);
  EXPECT_EQ(a.Header("Content-Range"), "bytes 10-14/100");
  EXPECT_EQ(a.body, "01234");

  // The last three of 100 bytes are 97 to 99, which read "789".
  a = Get("/digits.txt", BasicAuth("admin", "wobnu") + "Range: bytes=-3\r\n");
  EXPECT_EQ(a.body, "789");

  // "98-" runs to the end of the file and becomes 98-99.
  a = Get("/digits.txt", BasicAuth("admin", "wobnu") + "Range: bytes=0-1,98-\r\n");
  EXPECT_EQ(a.status, 206);
  std::string type = a.Header("Content-Type");
  // Asserted because the boundary is cut out of this value; with another type the comparisons
  // below would make no sense.
  ASSERT_EQ(type.rfind("multipart/byteranges; boundary=", 0), 0u) << type;
  std::string boundary = type.substr(type.find('=') + 1);
  // Compared byte for byte: each part starts with CRLF and the boundary and repeats the file's
  // type, and the closing boundary ends in "--".
  EXPECT_EQ(a.body, "\r\n--" + boundary + "\r\nContent-Type: text/plain\r\nContent-Range: bytes 0-1/100\r\n\r\n01" +
                        "\r\n--" + boundary + "\r\nContent-Type: text/plain\r\nContent-Range: bytes 98-99/100\r\n\r\n89" +
                        "\r\n--" + boundary + "--\r\n");
  // The length has to cover the boundaries and part headers too, not just the four bytes of the
  // file.
  EXPECT_EQ(std::stoul(a.Header("Content-Length")), a.body.size());

  a = Get("/digits.txt", BasicAuth("admin", "wobnu") + "Range: bytes=100-\r\n");
  // No byte lies at 100 or beyond, so the answer gives only the size, with "*" in place of a
  // range.
  EXPECT_EQ(a.status, 416);
  EXPECT_EQ(a.Header("Content-Range"), "bytes */100");

  a = Get("/digits.txt", BasicAuth("admin", "wobnu") + "Range: bytes=9-2\r\n");  // invalid: whole file
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body.size(), 100u);

  a = Request("HEAD /digits.txt HTTP/1.1");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.Header("Content-Length"), "100");
  EXPECT_EQ(a.Header("Content-Type"), "text/plain");
  EXPECT_EQ(a.body, "");
  EXPECT_EQ(Request("HEAD /escape.txt HTTP/1.1").status, 404);
  // The empty second argument leaves out the login, so HEAD must ask for it as GET does.
  EXPECT_EQ(Request("HEAD /digits.txt HTTP/1.1", "").status, 401);
}

TEST_F(StaticFileTest, LargeFileAndChangedFile) {
  std::string big(600 * 1024, 'x');
  // Puts a letter at the start of each of the 150 blocks of 4096 bytes, running through a to z. A
  // block lost, doubled or moved would then break the comparison.
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + (i / 4096) % 26);
  Write(root / "big.bin", big);
  Answer a = Get("/big.bin");
  EXPECT_EQ(a.Header("Content-Type"), "application/binary");
  // Compared inside EXPECT_TRUE so that a failure does not print both texts of 600 KB.
  EXPECT_TRUE(a.body == big);
  a = Get("/big.bin", BasicAuth("admin", "wobnu") + "Range: bytes=500000-500009\r\n");
  EXPECT_EQ(a.body, big.substr(500000, 10));
  // A small file served from memory is read again once it changes.
  EXPECT_EQ(Get("/style.css").body, "body{color:red}");
  // The new text has 17 bytes instead of 15, so the size as well as the time tells the two
  // versions apart.
  Write(root / "style.css", "body{color:blue;}");
  EXPECT_EQ(Get("/style.css").body, "body{color:blue;}");
}

TEST_F(StaticFileTest, MethodsAndConnectionHandling) {
  EXPECT_EQ(Request("POST /style.css HTTP/1.1", BasicAuth("admin", "wobnu") + "Content-Length: 0\r\n").status, 404);
  // Without a login the same request gives 401 instead of 404, so the account is checked before
  // the method is.
  EXPECT_EQ(Request("POST /style.css HTTP/1.1", "").status, 401);
  Answer a = Request("PUT /style.css HTTP/1.1");
  EXPECT_EQ(a.status, 501);
  EXPECT_EQ(a.statusLine, "HTTP/1.1 501 Unimplemented");

  // Targets: an absolute URL is served by its path; one that is no path is a bad request.
  struct TargetCase {
    const char* target;
    int status;
    const char* body;  // nullptr: not checked
  } targets[] = {
      {"http://localhost:1/style.css", 200, "body{color:red}"},
      {"HTTPS://example.org/any.html?x=1", 200, "any LANG\r\n"},
      {"http://example.org", 200, nullptr},
      {"?x=1", 400, nullptr},
      {"style.css", 400, nullptr},
      {"ftp://host/style.css", 400, nullptr},
  };
  for (const auto& t : targets) {
    Answer r = Request(std::string("GET ") + t.target + " HTTP/1.1", BasicAuth("admin", "wobnu"));
    EXPECT_EQ(r.status, t.status) << t.target;
    if (t.body) {
      EXPECT_EQ(r.body, t.body) << t.target;
    }
  }

  // HTTP/1.0 without keep-alive: answered and closed.
  RawConnection old(port);
  // Carries no Host field, which HTTP/1.0 does not require.
  old.Send("GET /style.css HTTP/1.0\r\n" + BasicAuth("admin", "wobnu") + "\r\n");
  a = ParseAnswer(old.ReadAll());
  EXPECT_EQ(a.statusLine, "HTTP/1.0 200 OK");
  EXPECT_EQ(a.Header("Connection"), "Close");
  // Shows that ReadAll ended with the close and not with its timeout.
  EXPECT_TRUE(old.ClosedByPeer());

  // Two pipelined requests on one keep-alive connection, the first a template page.
  RawConnection c(port);
  std::string req = "GET /any.html HTTP/1.1\r\nHost: t\r\n" + BasicAuth("admin", "wobnu") + "\r\n";
  // Both requests leave in one Send, so the second may be waiting before the first is answered.
  // The answers must still come in the order of the requests.
  c.Send(req + "GET /style.css HTTP/1.1\r\nHost: t\r\n" + BasicAuth("admin", "wobnu") + "\r\n");
  a = ParseAnswer(c.ReadAnswer());
  EXPECT_EQ(a.Header("Connection"), "Keep-Alive");
  EXPECT_EQ(a.body, "any LANG\r\n");
  EXPECT_EQ(ParseAnswer(c.ReadAnswer()).body, "body{color:red}");
  // Says that neither read met the end of the connection.
  EXPECT_FALSE(c.ClosedByPeer());
}

TEST_F(StaticFileTest, StopInsideARequestStillAnswersIt) {
  // The handler stops the server in the middle of its own request and then goes on filling the
  // page, so the answer has to outlive the stop.
  ws->pages.Add("restart", [](PageContext& c) {
    c.server.RestartServer();
    c.page.Assign("who", "restarted");
    return PageResult::Filled();
  });
  // Connected before the restart and left without a request, to see what happens to a connection
  // that takes no part.
  RawConnection idle(port);
  Answer a = Get("/epg_list.html?aktion=restart");
  EXPECT_EQ(a.body, "list LANG restarted\r\n");
  // ClosedByPeer changes only during a read, so this call is needed even though its result is not.
  idle.ReadAll(std::chrono::milliseconds(2000));
  EXPECT_TRUE(idle.ClosedByPeer());  // the stop closed the other connection
}

class LimitsTest : public ServerTest {
  // Lowers the limits so that small requests and short waits are enough to reach them.
  void ConfigureServer(portico::HttpServerLimits& limits) override {
    limits.maxHeaderBytes = 2048;
    limits.maxHeaderFields = 20;
    limits.requestTimeout = std::chrono::milliseconds(400);
    limits.maxConnections = 4;
  }
};

TEST_F(LimitsTest, OversizedRequestsAreRefused) {
  // 3000 characters in the target alone exceed the 2048 bytes allowed for the header.
  EXPECT_EQ(Get("/" + std::string(3000, 'a') + ".css").status, 431);
  std::string many;
  // 25 fields are more than the 20 allowed but add only 240 bytes, so it is their number that is
  // refused and not their size.
  for (int i = 0; i < 25; ++i) many += "X-F" + std::to_string(i) + ": 1\r\n";
  EXPECT_EQ(Get("/style.css", BasicAuth("admin", "wobnu") + many).status, 431);
  // The body is announced but not sent, so the refusal has to rest on the length alone.
  EXPECT_EQ(Request("POST /style.css HTTP/1.1", BasicAuth("admin", "wobnu") + "Content-Length: 10000000\r\n").status,
            413);
  EXPECT_EQ(Request("GET /style.css HTTP/9.9").status, 400);
  EXPECT_EQ(Get("/style.css").status, 200);
}

TEST_F(LimitsTest, SlowAndIdleClientsAreClosedWithoutSlowingOthers) {
  RawConnection slow(port), idle(port);
  // Breaks off in the middle of a field name, so the header is not complete, while `idle` sends
  // nothing at all.
  slow.Send("GET /style.css HTTP/1.1\r\nHo");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Get("/style.css").status, 200);  // served while the slow one waits
  // 300 ms is less than the 400 ms request timeout, so the answer cannot have waited until the
  // slow client was dropped.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  slow.ReadAll(std::chrono::milliseconds(3000));
  idle.ReadAll(std::chrono::milliseconds(3000));
  EXPECT_TRUE(slow.ClosedByPeer());
  EXPECT_TRUE(idle.ClosedByPeer());
}

TEST_F(LimitsTest, AtTheCapTheLongestWaitingConnectionMakesRoom) {
  // Four connections waiting for a request: a fifth one with a request takes the place of the
  // one that has waited longest, and is served.
  std::vector<std::unique_ptr<RawConnection>> open;
  for (int i = 0; i < 4; ++i) {
    open.push_back(std::make_unique<RawConnection>(port));
    // The pause gives the connections clearly different waiting times, which makes open[0] the
    // oldest.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(Get("/style.css").status, 200);
  open[0]->ReadAll(std::chrono::milliseconds(500));
  EXPECT_TRUE(open[0]->ClosedByPeer());
  // Closes the remaining connections so that the next part does not start with them in place.
  open.clear();

  // Four connections busy with requests (pages that answer later): a new one is closed.
  std::vector<std::shared_ptr<portico::DeferredAnswer>> kept;
  ws->pages.Add("later", [&](portico::PageContext& c) {
    // Keeping the handle leaves the request unanswered, so its connection counts as busy and not
    // as waiting.
    kept.push_back(c.defer());
    return portico::PageResult::Later();
  });
  for (int i = 0; i < 4; ++i) {
    open.push_back(std::make_unique<RawConnection>(port));
    open.back()->Send("GET /any.html?aktion=later HTTP/1.1\r\nHost: t\r\n" + BasicAuth("admin", "wobnu") + "\r\n");
  }
  // Gives the four requests time to reach the handler before the fifth connection arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  RawConnection extra(port);
  extra.Send("GET /style.css HTTP/1.1\r\n\r\n");
  // The request has no login, yet not even a 401 is expected: the connection is closed without an
  // answer.
  EXPECT_EQ(extra.ReadAll(std::chrono::milliseconds(1000)), "");
  EXPECT_TRUE(extra.ClosedByPeer());
  // Posted to the server's own context because the page handler fills `kept` there and no lock
  // guards it.
  boost::asio::post(ws->IoContext(), [&] {
    for (auto& k : kept) k->Send(portico::PageResult::TextAnswer("done", "text/plain"));
    kept.clear();
  });
  for (auto& c : open) EXPECT_EQ(ParseAnswer(c->ReadAnswer()).body, "done");
  // The four connections are still open but idle again, so one of them can make room as in the
  // first part.
  EXPECT_EQ(Get("/style.css").status, 200);
}

}  // namespace
