/*
 * Turns the form values of a guide search into bounded settings and tests guide entries against
 * them. RangeByte can return any byte, so it takes ClampedRange to bring hours and minutes into
 * the day. The phrase has to be upper-cased beforehand, because ContainsUpper folds the entry's
 * text alone. MatchesSearch only picks the entry's fields; the order of the tests (time, genre,
 * phrase) lies in MatchesSearchWith.
 */
#include "portico/pages/guide/search_matching.h"

#include <charconv>

#include "platform/datetime.h"
#include "portico/pages/guide/guide_entry_row.h"

namespace pages {
namespace {

// Whether `text`, upper-cased (a-z), contains `phrase` (already upper case).
bool ContainsUpper(std::string_view text, std::string_view phrase) {
  // Also keeps the unsigned subtraction for `last` from wrapping around.
  if (phrase.size() > text.size()) return false;
  const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  // Needs a phrase that is not empty; MatchesSearchWith returns before it tests a field when the
  // phrase is empty.
  const char first = phrase.front();
  const size_t last = text.size() - phrase.size();
  for (size_t i = 0; i <= last; ++i) {
    if (upper(text[i]) != first) continue;
    size_t j = 1;
    while (j < phrase.size() && upper(text[i + j]) == phrase[j]) ++j;
    if (j == phrase.size()) return true;
  }
  return false;
}

}  // namespace

uint8_t RangeByte(const std::optional<std::string>& value, uint8_t fallback) {
  if (!value) return fallback;
  std::string_view text(*value);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // One plus sign is dropped above because from_chars takes none; a second one, as in "++5", gives
  // the fallback.
  if (text.empty() || text.front() == '+') return fallback;
  int32_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n, 10);
  if (ec != std::errc() || end != text.data() + text.size()) return fallback;
  // The cast keeps the low byte: "280" becomes 24, which ClampedRange turns into 0 as a start hour
  // and 23 as an end hour.
  return static_cast<uint8_t>(n);
}

SearchRange ClampedRange(SearchRange r) {
  if (r.startH > 23) r.startH = 0;
  if (r.endH > 23) r.endH = 23;
  if (r.startMin > 59) r.startMin = 0;
  if (r.endMin > 59) r.endMin = 59;
  return r;
}

std::string UpperCaseAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string_view TrimmedText(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

int32_t RequestedGenre(const std::optional<std::string>& value) {
  if (!value || value->empty() || *value == "-1") return kAnyGenre;
  if (*value == "2147483647") return kWithoutGenre;
  return kGenreNotOffered;
}

bool InSearchRange(double start, const SearchParameters& search) {
  // Compared to the minute's start: 22:00 includes 22:00:00, not 22:00:30.
  const int64_t millis = platform::SplitDateTime(start).millis;
  return millis >= int64_t{search.fromMinute} * 60000 && millis <= int64_t{search.toMinute} * 60000;
}

bool MatchesSearch(const GuideEntryView& entry, const SearchParameters& search) {
  return MatchesSearchWith(entry.start, entry.content, search, [&](SearchField field) {
    const std::string_view text = field == kSearchTitle       ? entry.title
                                  : field == kSearchShortText ? entry.shortText
                                                              : entry.description;
    return ContainsUpper(text, search.phrase);
  });
}

}  // namespace pages
