// Query values, escaping, ranges, credentials and the password memory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "portico/http/accounts.h"
#include "portico/http/file_lookup.h"
#include "portico/pages/html_escape.h"
#include "portico/pages/query.h"
#include "portico/pages/query_values.h"
#include "portico/http/static_files.h"

using namespace portico;

TEST(QueryValues, LookupRules) {
  struct Case {
    const char* params;
    const char* name;
    // Keeps two outcomes apart: nullopt for a name that is not found, and "" for one that is there
    // without a value.
    std::optional<std::string> expected;
  } cases[] = {
      {"aktion=epg_list", "AKTION", "epg_list"},                  // names without regard to case
      {"a=1&A=2", "a", "1"},                                      // first match wins
      {"q=a+b%41%2", "q", "a bA%2"},                              // "+" and %XX; a short % stays
      {"x=1&flag", "flag", ""},                                   // key without "=" as last pair
      {"flag&x=1", "flag", std::nullopt},                         // ... but not before another pair
      {"flag&x=1", "flag&x", "1"},                                // the name runs to the next "="
      {"ab=1", "a", std::nullopt},
      {"", "a", std::nullopt},
      {"a=", "a", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Query(c.params).Value(c.name), c.expected) << c.params << " / " << c.name;
}

// The value is decoded before it is read as a number: "%2B3" becomes "+3" and gives 3, while "+3"
// becomes " 3" and is refused for its leading space. A value too large for 32 bits gives -1 as
// well, so a caller cannot tell a real -1 from a missing or broken one.
TEST(QueryValues, NumbersFallBackToMinusOne) {
  struct Case {
    const char* params;
    int32_t expected;
  } cases[] = {{"n=42", 42}, {"n=-7", -7}, {"n=%2B3", 3}, {"n=+3", -1}, {"n=abc", -1}, {"n=", -1}, {"n=4x", -1},
               {"n=99999999999", -1}, {"m=1", -1}, {"n=%33", 3}, {"n= 1", -1}};
  for (const auto& c : cases) EXPECT_EQ(Query(c.params).Int("n"), c.expected) << c.params;
}

// The name decides, without regard to case, and only the value is replaced. A last key without
// "=", like "pass", has no value to hide and stays.
TEST(QueryValues, DebugOutputHidesPasswordValues) {
  EXPECT_EQ(MaskQuerySecrets("aktion=config&Password=geheim&newPW=x&user=bob&pass"),
            "aktion=config&Password=***&newPW=***&user=bob&pass");
  // "pw" is a value here, under a name that is not secret, so it stays readable.
  EXPECT_EQ(MaskQuerySecrets("gpw=1&a=pw"), "gpw=***&a=pw");
  // %57 is "W", so the name has to be decoded before it is judged, yet it is printed as it came.
  EXPECT_EQ(MaskQuerySecrets("PWGUEST=g&USERNAME=u&token=t&ApiKey=k&client_secret=s&PASS%57ORD=p&auth=a"),
            "PWGUEST=***&USERNAME=u&token=***&ApiKey=***&client_secret=***&PASS%57ORD=***&auth=***");
}

TEST(EscapeHtml, SingleByteRules) {
  struct Case {
    // In these rows 0 and 1 write characters beyond ASCII as numeric references, while 2 keeps
    // UTF-8, tabs and the single quote and still escapes <, >, & and the double quote. A worked
    // reference: C3 A4 carries the bits 3 and 0x24, and 3 * 64 + 36 = 228 = 0xe4.
    int32_t charset;
    std::string text, expected;
  } cases[] = {
      {0, "a<b & \"c\"", "a&lt;b &amp; &#x22;c&#x22;"},
      {0, "\t\n", "&nbsp;\n<BR>"},
      {0, "it's >", "it&#x27;s &gt;"},
      {0, "", ""},
      {0, "\xC3\xA4", "&#xe4;"},                       // one reference per UTF-8 character
      {1, "\xE2\x82\xAC!", "&#x20ac;!"},
      {0, "\xF0\x9F\x93\xBA", "&#x1f4fa;"},
      {0, "a\xE4z", "a&#xe4;z"},                       // a byte that is not valid UTF-8
      {0, "\xC3", "&#xc3;"},                           // truncated sequence
      {0, "\xC0\xAF", "&#xc0;&#xaf;"},                 // overlong form
      {0, "\xED\xA0\x80", "&#xed;&#xa0;&#x80;"},       // surrogate
      {0, "\r x=;\x01", "\r x=;\x01"},                 // kept as they are
      {2, "<b> & \xC3\xA4\t'\"", "&lt;b&gt; &amp; \xC3\xA4\t'&#x22;"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeHtml(c.charset, c.text), c.expected) << c.text;
  // Long texts are scanned in blocks: every case at every offset within and across them, and
  // a special byte at either end.
  for (const auto& c : cases) {
    // The padding letters need no escaping, so the expected text is just the padded expectation.
    // They are ASCII and cannot complete a truncated sequence: "\xC3" before "y" must still come
    // out as &#xc3;.
    for (size_t before = 0; before < 40; ++before) {
      // The lengths lie at and around 16 and just past 32, so the text also ends right before, on
      // and after such a boundary.
      for (size_t after : {0, 1, 15, 16, 17, 33}) {
        const std::string pad1(before, 'x'), pad2(after, 'y');
        EXPECT_EQ(EscapeHtml(c.charset, pad1 + c.text + pad2), pad1 + c.expected + pad2)
            << c.text << " after " << before << " before " << after;
        // The added "<" makes the very last byte one that must be escaped.
        EXPECT_EQ(EscapeHtml(c.charset, pad1 + c.text + pad2 + "<"), pad1 + c.expected + pad2 + "&lt;");
      }
    }
  }
}

TEST(ByteRanges, Parsing) {
  struct Case {
    const char* header;
    RangeRequest kind;
    // First and last byte, both included. The file has 100 bytes, so 99 is the highest possible:
    // "-10" starts at 100 - 10 = 90, and "-500" is longer than the file and starts at 0.
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
  } cases[] = {
      {"bytes=0-9", RangeRequest::Satisfiable, {{0, 9}}},
      {"bytes=90-200", RangeRequest::Satisfiable, {{90, 99}}},    // clipped to the file
      {"bytes=-10", RangeRequest::Satisfiable, {{90, 99}}},        // suffix
      {"bytes=-500", RangeRequest::Satisfiable, {{0, 99}}},
      {"bytes=95-", RangeRequest::Satisfiable, {{95, 99}}},
      {"BYTES=0-0, 5-6", RangeRequest::Satisfiable, {{0, 0}, {5, 6}}},
      {"bytes=100-", RangeRequest::Unsatisfiable, {}},
      {"bytes=200-300,-0", RangeRequest::Unsatisfiable, {}},
      {"bytes=5-2", RangeRequest::Whole, {}},                      // invalid: ignored
      {"items=0-1", RangeRequest::Whole, {}},
      {"bytes=a-b", RangeRequest::Whole, {}},
      {"bytes=0-0,1-1,2-2,3-3,4-4,5-5,6-6,7-7,8-8,9-9,10-10,11-11,12-12,13-13,14-14,15-15,16-16",
       RangeRequest::Whole, {}},                                   // too many ranges
  };
  // Unsatisfiable means a well-formed header with no byte inside the file; Whole means the header
  // is ignored. Both must leave the list empty. In the last row each of the 17 ranges would fit,
  // so their number alone makes it Whole.
  for (const auto& c : cases) {
    std::vector<ByteRange> got;
    EXPECT_EQ(ParseRanges(c.header, 100, got), c.kind) << c.header;
    // Copied into pairs, which can be compared with the table in one step.
    std::vector<std::pair<uint64_t, uint64_t>> pairs;
    for (auto r : got) pairs.emplace_back(r.first, r.last);
    EXPECT_EQ(pairs, c.ranges) << c.header;
  }
}

TEST(ContentTypes, ByExtension) {
  EXPECT_EQ(ContentTypeFor("/a/b.CSS"), "text/css");
  EXPECT_EQ(ContentTypeFor("/a/b.htm"), "text/html");
  EXPECT_EQ(ContentTypeFor("/a/b.jpeg"), "image/jpeg");
  EXPECT_EQ(ContentTypeFor("/a/b.wmlscriptc"), "application/vnd.wap.wmlscriptc");
  // An extension without a type of its own gets the general binary type, and here that includes
  // png.
  EXPECT_EQ(ContentTypeFor("/a/b.png"), "application/binary");
  // The dot belongs to the folder, so the file itself has no extension.
  EXPECT_EQ(ContentTypeFor("/a.css/readme"), "application/binary");
}

TEST(Accounts, BasicCredentials) {
  struct Case {
    const char* header;
    bool ok;
    const char* user;
    const char* password;
  } cases[] = {
      {"Basic YWRtaW46d29ibnU=", true, "admin", "wobnu"},
      {"bAsIc YWRtaW46d29ibnU=", true, "admin", "wobnu"},
      {"Basic YTpiOmM=", true, "a", "b:c"},   // only the first ":" separates
      {"Basic YWRtaW4=", true, "admin", ""},  // no ":" at all
      {"Basic ", false, "", ""},              // decodes to nothing
      {"Basic !!!", false, "", ""},
      {"Digest YWRtaW46d29ibnU=", false, "", ""},
      {"BasicYWRtaW46d29ibnU=", false, "", ""},
  };
  // The outputs are compared only on success, so nothing is promised about them after a failure.
  // The scheme is matched without regard to case but needs the space behind it.
  for (const auto& c : cases) {
    std::string user, password;
    ASSERT_EQ(ParseBasicCredentials(c.header, user, password), c.ok) << c.header;
    if (c.ok) {
      EXPECT_EQ(user, c.user);
      EXPECT_EQ(password, c.password);
    }
  }
}

TEST(Accounts, StoredValueForms) {
  // The colon shows that a password may hold the character that separates user and password in a
  // login.
  std::string hash = HashPassword("s3cret:x");
  EXPECT_TRUE(IsHashedPassword(hash));
  // Two hashes of one password differ, so a stored hash has to be checked with
  // PasswordMatchesStored and not by comparing strings.
  EXPECT_NE(hash, HashPassword("s3cret:x"));  // salted
  EXPECT_TRUE(PasswordMatchesStored(hash, "s3cret:x"));
  EXPECT_FALSE(PasswordMatchesStored(hash, "s3cret:X"));
  // A stored value that is no hash is compared as it stands, case and trailing spaces included.
  EXPECT_TRUE(PasswordMatchesStored("plain", "plain"));
  EXPECT_FALSE(PasswordMatchesStored("plain", "Plain"));
  EXPECT_FALSE(PasswordMatchesStored("plain", "plain "));
  // An empty stored value matches nothing, not even an empty password.
  EXPECT_FALSE(PasswordMatchesStored("", ""));
}

TEST(Accounts, RememberedCheckBelongsToTheStoredValue) {
  // One checker serves the whole test because its memory is what is tested: each call meets what
  // the earlier ones left behind, so their order matters.
  PasswordChecker checker;
  std::string first = HashPassword("one");
  EXPECT_TRUE(checker.Matches(first, "admin", "one"));
  EXPECT_TRUE(checker.Matches(first, "admin", "one"));  // remembered
  // A remembered success must not let a different password through.
  EXPECT_FALSE(checker.Matches(first, "admin", "two"));
  // The stored value changes: the old password must not pass on the strength of the memory.
  std::string second = HashPassword("two");
  EXPECT_FALSE(checker.Matches(second, "admin", "one"));
  EXPECT_TRUE(checker.Matches(second, "admin", "two"));
  // This pair passed one step earlier, but an empty stored value must refuse it all the same.
  EXPECT_FALSE(checker.Matches("", "admin", "two"));
  EXPECT_FALSE(checker.Matches("", "admin", ""));
  // The remembered pair is user and password together.
  EXPECT_TRUE(checker.Matches("pw", "admin", "pw"));
  // Run together, "admin" + "pw" and "adminp" + "w" both read "adminpw", so a memory keyed on the
  // joined text would mix them up.
  EXPECT_FALSE(checker.Matches("pw", "adminp", "w"));
}

TEST(FileLookup, CaseBlindNamesAndContainment) {
  namespace fs = std::filesystem;
  // The process id keeps test runs at the same time out of each other's folder.
  fs::path dir = fs::temp_directory_path() / ("http_lookup_" + std::to_string(getpid()));
  fs::create_directories(dir / "Web" / "Logos");
  std::ofstream(dir / "Web" / "Logos" / "ARD.png") << "x";
  std::string base = (dir / "Web").string();
  EXPECT_EQ(FindNoCase(base, "logos/ard.png"), base + "/Logos/ARD.png");
  // The folder is found and takes its spelling on disk; the missing last name stays as it was
  // asked for.
  EXPECT_EQ(FindNoCase(base, "logos/none.png"), base + "/Logos/none.png");
  // Once a folder is missing, the rest of the path stays unchanged.
  EXPECT_EQ(FindNoCase(base, "nothing/ard.png"), base + "/nothing/ard.png");

  auto resolved = ResolveFullPath(base + "/Logos/../Logos/ARD.png");
  ASSERT_TRUE(resolved);
  EXPECT_TRUE(IsBelow(*resolved, base));
  // The path climbs out to a file that does not exist, yet it still resolves, so the comparison
  // can reject it.
  EXPECT_FALSE(IsBelow(*ResolveFullPath(base + "/../x"), base));
  EXPECT_FALSE(IsBelow(base, base));                       // the folder itself is not below it
  EXPECT_FALSE(IsBelow(base + "2/x", base));               // a sibling sharing the prefix
  // Below an already resolved folder: links are still followed, wherever they lead.
  fs::create_directories(dir / "Out");
  fs::create_directory_symlink(dir / "Out", dir / "Web" / "jump");
  // The temporary folder may itself be reached through a link, so the base is resolved first, as
  // the next calls expect.
  std::string real = ResolveFullPath(base).value();
  EXPECT_EQ(ResolveFullPathBelow(real, real + "/Logos/ARD.png"), real + "/Logos/ARD.png");
  // x.png does not exist in Out: the link is followed and the missing name is added to where it
  // leads.
  EXPECT_EQ(ResolveFullPathBelow(real, real + "/jump/x.png"), ResolveFullPath((dir / "Out").string()).value() + "/x.png");
  // The result may lie outside the base, as it does here, so resolving alone confines nothing;
  // that takes IsBelow.
  EXPECT_EQ(ResolveFullPathBelow(real, real + "/Logos/../../x"), ResolveFullPath((dir / "x").string()));
  EXPECT_EQ(ResolveFullPathBelow(real, real + "/none/x"), real + "/none/x");
  // The explicit length keeps the zero byte in the string; as a plain C string it would end after
  // "a".
  EXPECT_FALSE(ResolveFullPath(std::string("a\0b", 3)));
  EXPECT_FALSE(ResolveFullPath(base + "/" + std::string(5000, 'a')));
  fs::remove_all(dir);
}

TEST(FileLookup, OpenBeneathKeepsEveryLookupInside) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("http_beneath_" + std::to_string(getpid()));
  // Clears what a run with the same process id may have left, since creating a link fails when its
  // name is taken.
  fs::remove_all(dir);
  fs::create_directories(dir / "Web" / "sub");
  std::ofstream(dir / "outside.txt") << "x";
  std::ofstream(dir / "Web" / "a.txt") << "a";
  std::ofstream(dir / "Web" / "sub" / "b.txt") << "b";
  // Resolved first because absolute links are built from it and because it is handed over as the
  // path of `folder`.
  const std::string web = ResolveFullPath((dir / "Web").string()).value();
  fs::create_symlink("a.txt", dir / "Web" / "rel");
  fs::create_symlink("../a.txt", dir / "Web" / "sub" / "up");
  // An absolute link whose target lies inside has to open like a relative one.
  fs::create_symlink(web + "/a.txt", dir / "Web" / "abs");
  fs::create_directory_symlink(web + "/sub", dir / "Web" / "dirlink");
  fs::create_symlink("../outside.txt", dir / "Web" / "out");
  fs::create_symlink(dir / "outside.txt", dir / "Web" / "absout");
  // Two links that point at each other never reach a file, which must end in ELOOP.
  fs::create_symlink("loop2", dir / "Web" / "loop1");
  fs::create_symlink("loop1", dir / "Web" / "loop2");
  struct Case {
    const char* path;
    const char* content;  // nullptr: refused with `error`
    int error;
  } cases[] = {
      {"a.txt", "a", 0},          {"sub/b.txt", "b", 0},        {"rel", "a", 0},
      {"sub/up", "a", 0},         {"abs", "a", 0},              {"dirlink/b.txt", "b", 0},
      {"out", nullptr, EXDEV},    {"absout", nullptr, EXDEV},   {"../outside.txt", nullptr, EXDEV},
      {"sub/../../outside.txt", nullptr, EXDEV},                {"missing", nullptr, ENOENT},
      {"a.txt/x", nullptr, ENOTDIR}, {"loop1", nullptr, ELOOP}, {"", nullptr, EISDIR},
  };
  // O_PATH gives a descriptor that serves as a starting point for lookups but cannot be read from.
  int folder = open(web.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  // Turns either result into one string, such as "a" or "errno 18" for EXDEV on Linux, so a single
  // comparison covers both. It must run right after the open, before another call changes errno,
  // and it closes the descriptor it is given.
  auto outcome = [](int fd) {
    if (fd < 0) return "errno " + std::to_string(errno);
    char buf[16] = {};
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
  };
  for (const auto& c : cases) {
    const std::string expected = c.content ? c.content : "errno " + std::to_string(c.error);
    EXPECT_EQ(outcome(OpenBeneath(folder, web, c.path)), expected) << c.path;
    // The walk that stands in where the kernel has no openat2 gives the same answers.
    EXPECT_EQ(outcome(detail::WalkBeneath(folder, web, c.path)), expected) << c.path << " (walk)";
  }
  close(folder);
  fs::remove_all(dir);
}
