#pragma once
// Teletext of the fixture folder: teletext/PPP.txt holds page PPP (sub-page 0),
// teletext/PPP-S.txt its sub-page S.

#include <filesystem>
#include <map>
#include <string>
#include <utility>

namespace sim {

class TeletextPages {
 public:
  // Throws FixtureError for a file name that is not a page number, or an unreadable file.
  void Load(const std::filesystem::path& folder);
  void Set(int page, int subpage, std::string text) { pages_[{page, subpage}] = std::move(text); }

  std::string Get(int page, int subpage) const;  // empty when none
  // Step to the next / previous page number that exists, wrapping around; the sub-page
  // becomes that page's first. Without any page nothing changes.
  void Next(int& page, int& subpage) const;
  void Prev(int& page, int& subpage) const;

 private:
  std::map<std::pair<int, int>, std::string> pages_;
};

}  // namespace sim
