#include "viewer-sim/teletext_pages.h"

#include <charconv>
#include <fstream>
#include <iterator>

#include "viewer-sim/fixture_error.h"

namespace sim {

namespace {
bool ParseNumber(std::string_view text, int& out) {
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && p == text.data() + text.size() && out >= 0;
}
}  // namespace

void TeletextPages::Load(const std::filesystem::path& folder) {
  pages_.clear();
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".txt") continue;
    std::string stem = entry.path().stem().string();
    int page = 0, sub = 0;
    size_t dash = stem.find('-');
    bool ok = dash == std::string::npos
                  ? ParseNumber(stem, page)
                  : ParseNumber(std::string_view(stem).substr(0, dash), page) &&
                        ParseNumber(std::string_view(stem).substr(dash + 1), sub);
    if (!ok || page < 100 || page > 899)
      throw FixtureError(entry.path(), 0, "a teletext file is named PPP.txt or PPP-S.txt, PPP from 100 to 899");
    std::ifstream in(entry.path(), std::ios::binary);
    if (!in) throw FixtureError(entry.path(), 0, "cannot read the file");
    pages_[{page, sub}] = std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
}

std::string TeletextPages::Get(int page, int subpage) const {
  auto it = pages_.find({page, subpage});
  return it == pages_.end() ? std::string() : it->second;
}

void TeletextPages::Next(int& page, int& subpage) const {
  if (pages_.empty()) return;
  auto it = pages_.upper_bound({page, INT32_MAX});
  if (it == pages_.end()) it = pages_.begin();
  page = it->first.first;
  subpage = it->first.second;
}

void TeletextPages::Prev(int& page, int& subpage) const {
  if (pages_.empty()) return;
  auto it = pages_.lower_bound({page, INT32_MIN});
  if (it == pages_.begin()) it = pages_.end();
  --it;
  // The previous page's first sub-page, not its last.
  page = it->first.first;
  subpage = pages_.lower_bound({page, INT32_MIN})->first.second;
}

}  // namespace sim
