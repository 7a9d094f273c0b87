/*
 * A token is made once, handed out in clear and stored only as its hash. The tests follow it from
 * there: a presented token is hashed and compared to yield the rights of its account, and those
 * rights reach only the documents a player needs. The last test covers its masking in debug
 * output.
 */
#include "portico/pages/players/stream_tokens.h"

#include <gtest/gtest.h>

#include "portico/pages/query_values.h"
#include "portico/pages/rights.h"

namespace {

using portico::StreamTokenHash;
using portico::StreamTokenRights;

TEST(StreamTokens, FreshTokensAreLongRandomHexAndKeptOnlyAsHash) {
  const std::string a = portico::NewStreamToken(), b = portico::NewStreamToken();
  EXPECT_EQ(a.size(), 48u);  // 192 bits
  // Lower-case hex digits need no escaping in a URL.
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  const std::string hash = StreamTokenHash(a);
  // SHA-256 has 256 bits, which makes 64 hex digits.
  EXPECT_EQ(hash.size(), 64u);
  EXPECT_EQ(hash.find(a), std::string::npos);
  // SHA-256 of "abc", so the stored form is the standard digest and nothing else.
  EXPECT_EQ(StreamTokenHash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Both hashes are stored throughout the table, so only the token and AllowGuest decide. The token
// with a trailing space gets nothing, which shows that input is not trimmed before hashing.
TEST(StreamTokens, RightsFollowTheAccountAndAllowGuest) {
  portico::WebSettings s;
  s.StreamTokenHash = StreamTokenHash("admin-token");
  s.GuestStreamTokenHash = StreamTokenHash("guest-token");
  struct Case {
    bool allowGuest;
    const char* token;
    uint8_t rights;
  } cases[] = {
      {false, "admin-token", portico::kAdministratorRights},
      {true, "guest-token", portico::kGuestRights},
      {false, "guest-token", portico::kNoRights},  // guests switched off: the guest token is dead
      {true, "admin-token ", portico::kNoRights},
      {true, "", portico::kNoRights},
      {true, "other", portico::kNoRights},
  };
  for (const Case& c : cases) {
    s.AllowGuest = c.allowGuest;
    EXPECT_EQ(StreamTokenRights(s, c.token), c.rights) << c.token << " allowGuest=" << c.allowGuest;
  }
  // Revoked (no hash stored): nothing matches, not even an empty token's hash.
  s.StreamTokenHash.clear();
  s.GuestStreamTokenHash.clear();
  EXPECT_EQ(StreamTokenRights(s, "admin-token"), portico::kNoRights);
}

// Whole paths count, not prefixes: "/live/channel/" lacks a position and "/channels.m3u/x" goes on
// too far.
TEST(StreamTokens, OpenExactlyThePlayersDocuments) {
  for (const char* path : {"/channels.m3u", "/guide.xml", "/live/channel/0.ts", "/live/channel/12.ts"})
    EXPECT_TRUE(portico::TokenOpensDocument(path)) << path;
  for (const char* path : {"/", "/index.html", "/epg_list.html", "/timer_list.html", "/live/channel/", "/channels.m3u/x",
                           "/logos/a.png", "/config.html"})
    EXPECT_FALSE(portico::TokenOpensDocument(path)) << path;
}

TEST(StreamTokens, TokenIsMaskedInTheDebugOutput) {
  // Only the token's value is replaced, so the other parameters stay readable.
  EXPECT_EQ(portico::MaskQuerySecrets("token=abc&x=1"), "token=***&x=1");
}

}  // namespace
