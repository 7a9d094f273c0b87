// Faults found by attacking the running server, each over real sockets: oversized parts of a
// chunked body, links swapped while a request is handled, connection floods, wrong-password
// floods, and HEAD. The flood tests print what they measured as "[ measure ]" lines.
#include <stdio.h>  // renameat2

#include <algorithm>
#include <atomic>
#include <iostream>
#include <thread>

#include "portico/http/accounts.h"
#include "tests/http/server_fixture.h"

using namespace httptest;
using Clock = std::chrono::steady_clock;

namespace {

// Takes its samples by value, so the sort leaves the caller's order alone. With an even count it
// gives the upper of the two middle values: {1, 2, 3, 4} yields values[2], which is 3.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// One request on a fresh connection from `from`: its status (0 when not answered) and time.
struct Timed {
  int status = 0;
  double ms = 0;
};
// The clock starts before the connect, so the time covers connecting, waiting and reading.
// "Connection: close" matters because ReadAll runs until the peer closes; on a connection kept
// open it would use up its 10 seconds. `headers` must be empty or whole lines ending in CRLF,
// since the blank line follows right after them.
Timed TimedGet(uint16_t port, const char* from, const std::string& target, const std::string& headers) {
  auto start = Clock::now();
  RawConnection c(port, from);
  c.Send("GET " + target + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n" + headers + "\r\n");
  Answer a = ParseAnswer(c.ReadAll(std::chrono::milliseconds(10000)));
  return {a.status, std::chrono::duration<double, std::milli>(Clock::now() - start).count()};
}

class ParserLimitsTest : public ServerTest {};

TEST_F(ParserLimitsTest, OversizedChunkedPartsAreRefusedAndTheServerGoesOn) {
  const std::string huge(70000, 'a');
  // The chunk of size 0 ends the body, so the fields after it are trailers. The blank line that
  // closes them is added in the table.
  std::string manyFields = "0\r\n";
  for (int i = 0; i < 5000; ++i) manyFields += "X-" + std::to_string(i) + ": v\r\n";
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"trailer value", "0\r\nX: " + huge + "\r\n\r\n"},
      {"trailer name", "0\r\n" + huge + ": 1\r\n\r\n"},
      {"many trailer fields", manyFields + "\r\n"},
      {"chunk extension", "1;" + huge + "\r\nx\r\n0\r\n\r\n"},
  };
  for (const char* method : {"POST", "GET"}) {
    for (const auto& c : cases) {
      // Each case gets a connection of its own, as the server may close it along with the refusal.
      RawConnection conn(port);
      conn.Send(std::string(method) + " / HTTP/1.1\r\nHost: t\r\n" + BasicAuth("admin", "wobnu") +
                "Transfer-Encoding: chunked\r\n\r\n" + c.body);
      // Status 0 alone could also mean that nothing came until ReadAll gave up, so the check below
      // accepts it only together with ClosedByPeer.
      Answer a = ParseAnswer(conn.ReadAll());
      // Refused, or the connection closed before the refusal could be read; nothing else.
      EXPECT_TRUE(a.status == 400 || a.status == 431 || (a.status == 0 && conn.ClosedByPeer()))
          << method << " " << c.name << ": " << a.statusLine;
      EXPECT_EQ(Get("/style.css").status, 200) << "after " << method << " " << c.name;
    }
  }
}

// Exchanges two names as fast as it can: a folder and a link to a folder outside.
class Flipper {
 public:
  // Swapping starts before the constructor returns, so both names have to exist by then.
  Flipper(fs::path a, fs::path b) : a_(std::move(a)), b_(std::move(b)), thread_([this] { Run(); }) {}
  // The flag must be set before the join, or Run would loop on and the join would never return.
  ~Flipper() {
    stop_ = true;
    thread_.join();
  }

 private:
  // RENAME_EXCHANGE swaps the two names in one atomic step, so neither is missing at any moment: a
  // lookup meets the folder or the link, not a gap between two renames.
  void Run() {
    while (!stop_) renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE);
  }
  fs::path a_, b_;
  std::atomic<bool> stop_{false};
  // Declared last because members are initialised in this order: Run uses the paths and the flag
  // at once, so they must be ready before the thread starts.
  std::thread thread_;
};

class ConfinementTest : public ServerTest {};

// The folder outside holds the same file names as the folders inside, so a target resolves
// whichever way the names stand at that moment. Only the text tells which file was read: "SECRET"
// outside, "inside" otherwise.
TEST_F(ConfinementTest, SwappedLinkNeverLeadsOutside) {
  fs::create_directories(dir / "Out");
  Write(dir / "Out" / "f.txt", "SECRET");
  Write(dir / "Out" / "page.html", "SECRET page");
  Write(dir / "Out" / "x.png", "SECRET logo");
  fs::create_directories(root / "flip");
  Write(root / "flip" / "f.txt", "inside");
  Write(root / "flip" / "page.html", "inside page");
  fs::create_directory_symlink(dir / "Out", root / "flip_link");
  fs::create_directories(dir / "Images" / "Logos" / "sub");
  Write(dir / "Images" / "Logos" / "sub" / "x.png", "inside logo");
  fs::create_directory_symlink(dir / "Out", dir / "Images" / "Logos" / "sub_link");

  struct Case {
    const char* target;
    fs::path folder, link;  // exchanged while the requests run
  } cases[] = {
      {"/flip/f.txt", root / "flip", root / "flip_link"},                  // static file
      {"/flip/page.html", root / "flip", root / "flip_link"},              // template page
      {"/logos/sub/x.png", dir / "Images" / "Logos" / "sub", dir / "Images" / "Logos" / "sub_link"},  // logo
  };
  for (const auto& c : cases) {
    int secret = 0, inside = 0, requests = 0;
    {
      // The inner block joins the flipper before the counts are judged and before the next case
      // starts. The first two cases share a pair of names, which may be left exchanged; that does
      // no harm, as both names still exist.
      Flipper flipper(c.folder, c.link);
      RawConnection conn(port);
      const std::string request = std::string("GET ") + c.target + " HTTP/1.1\r\nHost: t\r\n" +
                                  BasicAuth("admin", "wobnu") + "\r\n";
      for (auto until = Clock::now() + std::chrono::milliseconds(1500); Clock::now() < until; ++requests) {
        conn.Send(request);
        Answer a = ParseAnswer(conn.ReadAnswer());
        // Status 0 means no whole answer arrived. The assertion then leaves the test early, and
        // the flipper's destructor still stops its thread on the way out.
        ASSERT_NE(a.status, 0) << c.target;
        // The two counts need not add up to `requests`, because an answer given while the link is
        // in place may be a refusal with neither word in it.
        if (a.body.find("SECRET") != std::string::npos) ++secret;
        if (a.body.find("inside") != std::string::npos) ++inside;
      }
    }
    EXPECT_EQ(secret, 0) << c.target << ": " << secret << " of " << requests << " answers came from outside";
    // Without this check a server that refused every request would pass too.
    EXPECT_GT(inside, 0) << c.target;
  }
}

TEST_F(ConfinementTest, LinksThatStayInsideStillWork) {
  fs::create_directories(root / "sub");
  Write(root / "sub" / "a.css", "sub css");
  fs::create_symlink(root / "style.css", root / "absolute.css");
  // A relative link is resolved from the folder that holds it, so "../style.css" inside sub means
  // style.css in the root.
  fs::create_symlink("style.css", root / "relative.css");
  fs::create_symlink("../style.css", root / "sub" / "up.css");
  fs::create_directory_symlink(root / "sub", root / "subalias");
  fs::create_symlink("any.html", root / "alias.html");
  // The table asks for alias.png in lower case, so this row needs the lookup without regard to
  // case and the link together.
  fs::create_symlink("ARD.png", dir / "Images" / "Logos" / "Alias.png");
  struct Case {
    const char* target;
    const char* body;
  } cases[] = {
      {"/absolute.css", "body{color:red}"}, {"/relative.css", "body{color:red}"}, {"/sub/up.css", "body{color:red}"},
      {"/subalias/a.css", "sub css"},       {"/alias.html", "any LANG\r\n"},      {"/logos/alias.png", "ard logo"},
  };
  for (const auto& c : cases) {
    Answer a = Get(c.target);
    EXPECT_EQ(a.status, 200) << c.target;
    EXPECT_EQ(a.body, c.body) << c.target;
  }
  // A link leading outside is never served, as a file, a template or a logo.
  fs::create_symlink(dir / "outside.txt", root / "outside.html");
  // Only the body is checked, so any kind of refusal will do.
  for (const char* target : {"/escape.txt", "/linkdir/index.html", "/outside.html", "/logos/evil.png"})
    EXPECT_EQ(Get(target).body.find("secret"), std::string::npos) << target;
}

class FloodTest : public ServerTest {};

TEST_F(FloodTest, SlowConnectionsDoNotLockOthersOut) {
  // Sends its requests one after the other. One that fails counts as 1e9 ms, so a quick refusal
  // cannot pass for a quick answer, neither in the median nor in the count below.
  auto normalClient = [&](int requests) {
    std::vector<double> times;
    for (int i = 0; i < requests; ++i) {
      Timed t = TimedGet(port, "127.0.0.1", "/style.css", BasicAuth("admin", "wobnu"));
      times.push_back(t.status == 200 ? t.ms : 1e9);
    }
    return times;
  };
  // Measured before the first slow connection opens, as the base for the printed ratios.
  const double quiet = Median(normalClient(15));
  std::vector<std::string> tenAddresses;
  for (int i = 3; i < 13; ++i) tenAddresses.push_back("127.0.0." + std::to_string(i));
  struct Flood {
    const char* name;
    std::vector<std::string> addresses;
    int perAddress;
  } floods[] = {
      {"300 slow connections from one address", {"127.0.0.2"}, 300},
      {"32 slow connections from each of 10 addresses", tenAddresses, 32},  // above the server's cap
  };
  for (const auto& flood : floods) {
    // Owns the sockets, so they stay open during the measurement and close before the next flood
    // begins.
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (const auto& address : flood.addresses) {
      for (int i = 0; i < flood.perAddress; ++i) {
        slow.push_back(std::make_unique<RawConnection>(port, address.c_str()));
        // The blank line that would end the header is left out, so the request stays unfinished.
        slow.back()->Send("GET /style.css HTTP/1.1\r\nHost: t\r\n");  // and never more
      }
    }
    // Leaves the server time to take in the flood before the measurement starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<double> times = normalClient(30);
    const auto answered = std::count_if(times.begin(), times.end(), [](double ms) { return ms < 1000; });
    EXPECT_EQ(answered, 30) << flood.name;
    // The ratio is printed but not checked, since it depends on the machine.
    std::cout << "[ measure ] " << flood.name << ": answered within a second " << answered
              << "/30, median time under the flood / without: " << Median(times) / quiet << "\n";
  }
}

class PasswordFloodTest : public ServerTest {};

TEST_F(PasswordFloodTest, WrongPasswordsStallNobodyAndAreHeldBack) {
  ws->settings.Password = portico::HashPassword("right");
  ws->settings.AllowGuest = true;
  ws->settings.GuestPassword = portico::HashPassword("guest-pw");
  const std::string good = BasicAuth("admin", "right");
  // Has to come before the flood: the requests with `good` further down rely on this check being
  // remembered.
  ASSERT_EQ(TimedGet(port, "127.0.0.1", "/style.css", good).status, 200);  // checked once, remembered
  std::vector<double> quiet;
  for (int i = 0; i < 10; ++i) quiet.push_back(TimedGet(port, "127.0.0.1", "/style.css", good).ms);

  // 12 clients from addresses of their own, each guessing one password after the other.
  constexpr int kGuessers = 12;
  std::atomic<bool> stop{false};
  // One counter for each guesser, atomic because the test's own thread reads them while the
  // guessers count.
  std::atomic<int> guesses[kGuessers] = {};
  std::vector<std::thread> guessers;
  for (int g = 0; g < kGuessers; ++g) {
    // `g` is captured by value because the loop goes on changing it. The rest is captured by
    // reference, so the threads must be joined before these locals go away.
    guessers.emplace_back([&, g] {
      const std::string from = "127.0.0." + std::to_string(20 + g);
      auto conn = std::make_unique<RawConnection>(port, from.c_str());
      // `n` is not reset on a new connection, so a guesser does not repeat a password.
      for (int n = 0; !stop; ++n) {
        conn->Send("GET /style.css HTTP/1.1\r\nHost: t\r\n" + BasicAuth("admin", "guess" + std::to_string(n)) + "\r\n");
        // Status 0 means a timeout or a closed connection. The guess still counts, and the next
        // one goes out on a fresh connection from the same address.
        if (ParseAnswer(conn->ReadAnswer(std::chrono::milliseconds(10000))).status == 0)
          conn = std::make_unique<RawConnection>(port, from.c_str());
        ++guesses[g];
      }
    });
  }
  // At least 3 seconds, and until every guesser has made more guesses than are ever hashed.
  auto allHeldBack = [&] {
    return std::all_of(std::begin(guesses), std::end(guesses), [](const auto& n) { return n > 8; });
  };
  std::vector<double> flooded;
  int refused = 0;
  const auto start = Clock::now();
  // If the last guesser passes 8 guesses after 5 seconds, the loop ends then; if one never does,
  // it ends after 20.
  while (Clock::now() - start < std::chrono::seconds(20) &&
         (Clock::now() - start < std::chrono::seconds(3) || !allHeldBack())) {
    Timed t = TimedGet(port, "127.0.0.1", "/style.css", good);
    if (t.status != 200) ++refused;
    flooded.push_back(t.ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  stop = true;
  // A guesser may still be waiting for an answer, so a join can take up to that read's 10 seconds.
  for (auto& t : guessers) t.join();
  EXPECT_EQ(refused, 0);
  // The slowest request is judged, not the median, so a single stall is enough to fail.
  EXPECT_LT(*std::max_element(flooded.begin(), flooded.end()), 1000);
  int total = 0;
  for (const auto& n : guesses) total += n;
  std::cout << "[ measure ] 12 clients guessing passwords (" << total << " guesses): slowest valid request "
            << *std::max_element(flooded.begin(), flooded.end()) << " ms, median time under the flood / without: "
            << Median(flooded) / Median(quiet) << "\n";

  // An address with repeated failures is refused without a hash, even with a correct password
  // the server has not remembered yet; remembered credentials still pass, other addresses too.
  EXPECT_EQ(TimedGet(port, "127.0.0.20", "/style.css", BasicAuth("guest", "guest-pw")).status, 401);
  EXPECT_EQ(TimedGet(port, "127.0.0.20", "/style.css", good).status, 200);
  EXPECT_EQ(TimedGet(port, "127.0.0.99", "/style.css", BasicAuth("guest", "guest-pw")).status, 200);
}

class HeadTest : public ServerTest {};

TEST_F(HeadTest, HeadAnswersWhatGetWould) {
  // GET serves as the reference instead of fixed values, so files, pages, logos and error answers
  // can share one loop.
  for (const char* target : {"/digits.txt", "/logos/ard.png", "/any.html", "/epg_list.html?aktion=none", "/x.css?a=1",
                             "/missing.css", "/readme"}) {
    Answer get = Get(target);
    Answer head = Request(std::string("HEAD ") + target + " HTTP/1.1");
    EXPECT_EQ(head.status, get.status) << target;
    // The length must be that of the body GET would send, although none follows. Header gives ""
    // for a missing field, so a field absent from both answers counts as equal.
    EXPECT_EQ(head.Header("Content-Length"), get.Header("Content-Length")) << target;
    EXPECT_EQ(head.Header("Content-Type"), get.Header("Content-Type")) << target;
    EXPECT_EQ(head.body, "") << target;
  }
}

}  // namespace
