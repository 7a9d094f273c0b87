#pragma once
// Teletext of the fixture folder: teletext/PPP.txt holds page PPP (sub-page 0),
// teletext/PPP-S.txt its sub-page S.
//
// A fixture file is written as the page looks: one line a row (at most 25), at most 40
// characters a line, in UTF-8; block mosaics as the Unicode sextant characters. A spacing
// attribute is written as its name in braces ("{red}", "{gblue}", "{double}", ...; see
// kTeletextAttributeNames) and takes one character's place; "{{" is a brace. The viewer serves
// every page as 25 rows of 40 characters, each followed by "\n", attributes as 0x00-0x1F.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace sim {

// Names of the attributes 0x00 to 0x1F, by code.
extern const char* const kTeletextAttributeNames[32];

// The page as the viewer serves it; throws std::invalid_argument (the message names the row)
// for an unknown attribute name, a row longer than 40 characters or more than 25 rows.
std::string TeletextPageFromFixture(std::string_view fixtureText);

class TeletextPages {
 public:
  // Throws FixtureError for a file name that is not a page number, an unreadable file, or a
  // page that breaks the rules above.
  void Load(const std::filesystem::path& folder);
  // Stores the text as it stands (tests).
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
