#pragma once
// What the search page asks of a guide entry, and the reading of its form values: the
// time-of-day range, the genre choice, the phrase.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pages {

struct GuideEntryView;

inline constexpr int32_t kAnyGenre = -2;
inline constexpr int32_t kGenreNotOffered = -1;  // asked for but not offered: any genre
inline constexpr int32_t kWithoutGenre = 2147483647;

enum SearchField : uint8_t { kSearchTitle = 1, kSearchShortText = 2, kSearchDescription = 4 };

struct SearchParameters {
  std::string phrase;  // upper case (a-z only)
  int fromMinute = 0;  // minutes of the day, both ends included
  int toMinute = 23 * 60 + 59;
  uint8_t fields = 0;
  int32_t genre = kAnyGenre;
  bool rangeActive = false;  // off for the whole day, 0:00 to 23:59
};

// Hours and minutes of the range as the form gives them, each kept in one byte.
struct SearchRange {
  uint8_t startH = 0, startMin = 0, endH = 23, endMin = 59;
};

// A form value as the range keeps it: a decimal 32-bit integer modulo 256, or the fallback
// when the value is absent or not such an integer.
uint8_t RangeByte(const std::optional<std::string>& value, uint8_t fallback);
// Out-of-range hours and minutes: a start falls back to 0, an end to 23 and 59.
SearchRange ClampedRange(SearchRange range);

// The text with the letters a-z upper-cased; every other byte as it is.
std::string UpperCaseAscii(std::string_view text);
// Without leading and trailing blanks and control characters.
std::string_view TrimmedText(std::string_view text);

// The genre asked for: kAnyGenre when the value is absent, empty or "-1"; kWithoutGenre for
// that number; otherwise kGenreNotOffered until the selector finds it among the offered ones.
int32_t RequestedGenre(const std::optional<std::string>& value);

bool MatchesSearch(const GuideEntryView& entry, const SearchParameters& search);

// The rules of MatchesSearch for an entry starting at `start` with genre `content`, whose
// fields are tested by contains(kSearchTitle / kSearchShortText / kSearchDescription): whether
// that field, upper-cased (a-z), holds the phrase.
bool InSearchRange(double start, const SearchParameters& search);
template <class Contains>
bool MatchesSearchWith(double start, int32_t content, const SearchParameters& search, Contains&& contains) {
  if (search.rangeActive && !InSearchRange(start, search)) return false;
  if (search.phrase.empty()) return content == search.genre;
  if (search.genre == kWithoutGenre) {
    if (content != 0) return false;
  } else if (search.genre >= 0 && content != search.genre) {
    return false;
  }
  for (SearchField field : {kSearchTitle, kSearchShortText, kSearchDescription})
    if ((search.fields & field) && contains(field)) return true;
  return false;
}

}  // namespace pages
