/*
 * Turns hand-written teletext fixture files into fixed-size page texts and keeps them in a map
 * ordered by page, then sub-page. Load checks each file name, runs the text through
 * TeletextPageFromFixture, which builds it row by row, and stores the result under its number
 * pair. Get, Next and Prev only read that map, and the stepping depends on its order. Load empties
 * the map first, so a Load that throws leaves just the pages read before the failure.
 */
#include "viewer-sim/teletext_pages.h"

#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "viewer-sim/fixture_error.h"

namespace sim {

const char* const kTeletextAttributeNames[32] = {
    "black",   "red",      "green",    "yellow",    "blue",     "magenta", "cyan",     "white",
    "flash",   "steady",   "endbox",   "startbox",  "normal",   "double",  "dwidth",   "dsize",
    "gblack",  "gred",     "ggreen",   "gyellow",   "gblue",    "gmagenta", "gcyan",   "gwhite",
    "conceal", "contiguous", "separated", "esc",    "blackbg",  "newbg",   "hold",     "release"};

namespace {

constexpr int kRows = 25;
constexpr int kColumns = 40;

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// One fixture line as a row of exactly 40 characters.
std::string RowFromFixture(std::string_view line, int rowNumber) {
  auto fail = [&](const std::string& what) {
    throw std::invalid_argument("row " + std::to_string(rowNumber) + ": " + what);
  };
  std::string row;
  // Counts characters, not bytes: a sextant mosaic takes four UTF-8 bytes in the row but adds 1
  // here.
  int width = 0;
  for (size_t i = 0; i < line.size();) {
    // Must be tested before the single brace, or "{{" would be taken for the start of an attribute
    // name.
    if (line[i] == '{' && i + 1 < line.size() && line[i + 1] == '{') {
      row += '{';
      i += 2;
    } else if (line[i] == '{') {
      const size_t close = line.find('}', i);
      if (close == std::string_view::npos) fail("\"{\" without \"}\" (a brace is written \"{{\")");
      const std::string_view name = line.substr(i + 1, close - i - 1);
      int code = -1;
      // The index in the name table is the code written to the page: "{red}" becomes byte 0x01,
      // "{gblue}" byte 0x14.
      for (int c = 0; c < 32; ++c)
        if (name == kTeletextAttributeNames[c]) code = c;
      if (code < 0) fail("unknown attribute {" + std::string(name) + "}");
      row += static_cast<char>(code);
      i = close + 1;
    } else {
      const unsigned char b = static_cast<unsigned char>(line[i]);
      // A raw control byte, a tab included, could not be told from an attribute code in the
      // finished row.
      if (b < 0x20) fail("a control character; attributes are written by name, as {red}");
      row += line[i++];
      while (i < line.size() && IsContinuation(line[i])) row += line[i++];
    }
    ++width;
  }
  if (width > kColumns) fail(std::to_string(width) + " characters, more than " + std::to_string(kColumns));
  // Padding goes by characters, so a row of 38 gets two blanks whatever its length in bytes.
  row.append(static_cast<size_t>(kColumns - width), ' ');
  return row;
}

// Takes the whole text or nothing: "12a", an empty text and a negative number all fail.
bool ParseNumber(std::string_view text, int& out) {
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && p == text.data() + text.size() && out >= 0;
}
}  // namespace

std::string TeletextPageFromFixture(std::string_view text) {
  std::string page;
  int row = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (++row > kRows) throw std::invalid_argument("more than " + std::to_string(kRows) + " rows");
    page += RowFromFixture(line, row) + "\n";
    // After a final newline this equals the text size, so the newline adds no extra row; a last
    // line without one still counts.
    start = end + 1;
  }
  for (; row < kRows; ++row) page += std::string(kColumns, ' ') + "\n";
  return page;
}

void TeletextPages::Load(const std::filesystem::path& folder) {
  pages_.clear();
  std::error_code ec;
  // A missing folder is no error; the store just stays empty.
  if (!std::filesystem::is_directory(folder, ec)) return;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".txt") continue;
    std::string stem = entry.path().stem().string();
    int page = 0, sub = 0;
    size_t dash = stem.find('-');
    // "100" gives page 100, sub-page 0, and "100-2" gives sub-page 2. With a second dash the rest
    // is no number, so the name is refused.
    bool ok = dash == std::string::npos
                  ? ParseNumber(stem, page)
                  : ParseNumber(std::string_view(stem).substr(0, dash), page) &&
                        ParseNumber(std::string_view(stem).substr(dash + 1), sub);
    if (!ok || page < 100 || page > 899)
      throw FixtureError(entry.path(), 0, "a teletext file is named PPP.txt or PPP-S.txt, PPP from 100 to 899");
    std::ifstream in(entry.path(), std::ios::binary);
    if (!in) throw FixtureError(entry.path(), 0, "cannot read the file");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try {
      pages_[{page, sub}] = TeletextPageFromFixture(text);
    } catch (const std::invalid_argument& e) {
      // The row parser knows only the row number; rethrowing here adds the file's path.
      throw FixtureError(entry.path(), 0, e.what());
    }
  }
}

std::string TeletextPages::Get(int page, int subpage) const {
  auto it = pages_.find({page, subpage});
  return it == pages_.end() ? std::string() : it->second;
}

void TeletextPages::Next(int& page, int& subpage) const {
  if (pages_.empty()) return;
  // The largest possible sub-page makes the search skip all of this page's entries. The page
  // itself need not exist: from 150, with 100 and 200 stored, it finds 200.
  auto it = pages_.upper_bound({page, INT32_MAX});
  if (it == pages_.end()) it = pages_.begin();
  page = it->first.first;
  subpage = it->first.second;
}

void TeletextPages::Prev(int& page, int& subpage) const {
  if (pages_.empty()) return;
  auto it = pages_.lower_bound({page, INT32_MIN});
  // No smaller page exists, so start from the end and let the decrement land on the last entry.
  if (it == pages_.begin()) it = pages_.end();
  --it;
  // The previous page's first sub-page, not its last.
  page = it->first.first;
  subpage = pages_.lower_bound({page, INT32_MIN})->first.second;
}

}  // namespace sim
