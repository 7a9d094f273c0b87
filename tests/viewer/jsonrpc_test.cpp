// The hand-written table path must agree with the generic JSON library byte for byte in
// meaning: what one side writes, the other reads back as the same cells.
#include <gtest/gtest.h>

#include "viewer-contract/jsonrpc.h"

namespace {

using namespace viewer;

TEST(JsonRpcTableTest, WrittenTablesReadBackTheSameBothWays) {
  const ViewerArray rows = {
      {int64_t{-5}, 46372.0, 0.25, 1e-7, true, false, std::monostate{}},
      {std::string("quote \" backslash \\ tab \t nl \n"), std::string("Märchen ✓ 😀"), std::string()},
      {},
  };
  std::string text;
  jsonrpc::AppendArrayJson(text, rows);
  // The generic parser accepts it and sees the same types.
  const auto generic = jsonrpc::ArrayFromJson(jsonrpc::Json::parse(text));
  EXPECT_EQ(generic, rows);
  // The fast reader does too, inside an answer.
  auto answer = jsonrpc::ParseTableAnswer(jsonrpc::MakeRawResult(7, text));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->id, 7);
  EXPECT_FALSE(answer->failed);
  EXPECT_EQ(answer->rows, rows);
}

TEST(JsonRpcTableTest, InvalidUtf8BecomesReplacementCharacters) {
  const struct { std::string in, out; } cases[] = {
      {"ab\xff" "c", "ab\xef\xbf\xbd" "c"},
      {"\xc3", "\xef\xbf\xbd"},                      // cut-off sequence
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},      // overlong form
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // past U+10FFFF
      {"\x01", "\x01"},
  };
  for (const auto& c : cases) {
    std::string text;
    jsonrpc::AppendJsonString(text, c.in);
    auto parsed = jsonrpc::Json::parse(text, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << text;
    EXPECT_EQ(parsed.get<std::string>(), c.out);
  }
}

TEST(JsonRpcTableTest, FastReaderLeavesOtherLinesToTheGenericPath) {
  const struct { const char* line; bool table; } cases[] = {
      {R"({"jsonrpc":"2.0","method":"OnChannelChange","params":[3]})", false},
      {R"({"id":1,"jsonrpc":"2.0","result":5})", false},
      {R"({"id":1,"jsonrpc":"2.0","result":[{"Title":"x"}]})", false},
      {R"({"id":1,"jsonrpc":"2.0","result":[1,2]})", false},
      {R"({"id":"a","jsonrpc":"2.0","result":[[1]]})", false},
      {R"({"id":1,"jsonrpc":"2.0","result":[[1],[2,"x"]]})", true},
      {R"({"id":1,"jsonrpc":"2.0","result":[]})", true},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonrpc::ParseTableAnswer(c.line).has_value(), c.table) << c.line;

  // Escapes other writers use read as the general parser reads them.
  const std::string escaped = R"({"id":2,"result":[["\u00e4\ud83d\ude00\/\"\n",-0.5e2,12345678901234567890]]})";
  auto fast = jsonrpc::ParseTableAnswer(escaped);
  ASSERT_TRUE(fast);
  EXPECT_EQ(fast->rows, jsonrpc::ArrayFromJson(jsonrpc::Json::parse(escaped)["result"]));
  EXPECT_EQ(std::get<std::string>(fast->rows[0][0]), "\xc3\xa4\xf0\x9f\x98\x80/\"\n");

  auto error = jsonrpc::ParseTableAnswer(jsonrpc::MakeError(4, -32000, "no such thing"));
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->failed);
  EXPECT_EQ(error->id, 4);
  EXPECT_EQ(error->error, "no such thing");
}

TEST(JsonRpcLineBufferTest, SplitsPiecesIntoLinesAndRefusesEndlessOnes) {
  jsonrpc::LineBuffer lines(10);
  lines.Append("ab\r\ncd", 6);
  EXPECT_EQ(lines.NextLine(), "ab");
  EXPECT_EQ(lines.NextLine(), std::nullopt);
  lines.Append("e\n\nf", 4);
  EXPECT_EQ(lines.NextLine(), "cde");
  EXPECT_EQ(lines.NextLine(), "");
  EXPECT_EQ(lines.NextLine(), std::nullopt);
  lines.Append("0123456789", 10);
  EXPECT_THROW(lines.NextLine(), jsonrpc::RpcError);
  lines.Append("ok\n", 3);
  EXPECT_EQ(lines.NextLine(), "ok");
}

}  // namespace
