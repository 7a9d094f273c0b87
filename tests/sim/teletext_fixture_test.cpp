/*
 * Checks the conversion of a teletext fixture, plain text with attributes named in braces, into
 * the page text the viewer serves. The result has 25 rows of 40 characters, each ending in a
 * newline; short rows are filled with spaces. Mistakes throw an exception that names the row,
 * counted from 1.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "viewer-sim/teletext_pages.h"

namespace {

using namespace std::string_literals;

// Rows are 41 bytes apart, so this holds only while the rows before contain no character longer
// than one byte.
std::string RowAt(const std::string& page, int row) { return page.substr(static_cast<size_t>(row) * 41, 40); }

TEST(TeletextFixture, PagesAreServedAsTwentyFiveRowsOfFortyCharacters) {
  // "{{" stands for a single brace, each attribute takes one place in the row, and the carriage
  // return is dropped.
  const std::string page = sim::TeletextPageFromFixture("{red}Red {{x} {newbg}{gblue}\xF0\x9F\xAC\x80\r\nsecond\n");
  ASSERT_EQ(page.size(), 25u * 41u + 3u);  // 40 characters and "\n" a row; the sextant is four bytes
  EXPECT_EQ(page.substr(0, 15), "\x01Red {x} \x1D\x14\xF0\x9F\xAC\x80"s);
  EXPECT_EQ(page.substr(page.find('\n') + 1, 41), "second" + std::string(34, ' ') + "\n");
  EXPECT_EQ(RowAt(sim::TeletextPageFromFixture(""), 24), std::string(40, ' '));
  // Every attribute by its name, 0x00 included.
  std::string all;
  for (const char* name : sim::kTeletextAttributeNames) all += "{"s + name + "}";
  const std::string codes = sim::TeletextPageFromFixture(all.substr(0, all.find("{gblack}")) + "\n" +
                                                         all.substr(all.find("{gblack}")));
  // The second half starts row two, so code 16 is at 41 and code 31 at 56.
  for (int c = 0; c < 32; ++c) EXPECT_EQ(codes[static_cast<size_t>(c < 16 ? c : 41 + c - 16)], static_cast<char>(c)) << c;
}

TEST(TeletextFixture, MistakesNameTheRow) {
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {"ok\n{purple}", "row 2: unknown attribute {purple}"},
      {std::string(41, 'x'), "row 1: 41 characters"},
      {"{red" + std::string(10, 'x'), "row 1: \"{\" without \"}\""},
      {"a\tb", "row 1: a control character"},
      {std::string(26, '\n'), "more than 25 rows"},
  };
  for (const auto& c : cases) {
    try {
      sim::TeletextPageFromFixture(c.text);
      // Records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << c.message;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // Forty characters, attributes counted, is the limit.
  EXPECT_NO_THROW(sim::TeletextPageFromFixture("{red}" + std::string(39, 'x')));
}

}  // namespace
