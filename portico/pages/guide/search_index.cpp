#include "portico/pages/guide/search_index.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "portico/pages/guide/guide_entry_row.h"
#include "portico/pages/guide/table_derived_cache.h"

namespace pages {
namespace {

void AppendUpper(std::string& out, std::string_view text) {
  const size_t at = out.size();
  out.append(text);
  for (size_t i = at; i < out.size(); ++i)
    if (out[i] >= 'a' && out[i] <= 'z') out[i] = static_cast<char>(out[i] - 'a' + 'A');
}

}  // namespace

const char* FindPhrase(const char* begin, const char* end, std::string_view phrase) {
  const size_t last = phrase.size() - 1;
  const char* at = begin;
#ifdef __SSE2__
  // Positions whose first and last bytes both match, then the rest compared: upper-cased
  // titles are full of any one letter, rarely of two at the phrase's distance.
  if (last > 0) {
    const __m128i first = _mm_set1_epi8(phrase.front());
    const __m128i final = _mm_set1_epi8(phrase.back());
    for (; end - at >= static_cast<ptrdiff_t>(last + 16); at += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + last));
      auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, final))));
      for (; mask != 0; mask &= mask - 1) {
        const char* candidate = at + __builtin_ctz(mask);
        if (std::memcmp(candidate + 1, phrase.data() + 1, last - 1) == 0) return candidate;
      }
    }
  }
#endif
  if (at >= end) return nullptr;
  return static_cast<const char*>(memmem(at, static_cast<size_t>(end - at), phrase.data(), phrase.size()));
}

SearchIndex::SearchIndex(const viewer::ViewerArray& table) {
  rows_.reserve(table.size());
  for (auto& offsets : offsets_) offsets.reserve(table.size() + 1);
  GuideEntry spill;
  for (const viewer::ViewerRow& r : table) {
    const GuideEntryView e = GuideEntryView::OfRow(r, spill);
    rows_.push_back({e.start, e.content});
    const std::string_view texts[3] = {e.title, e.shortText, e.description};
    for (int f = 0; f < 3; ++f) {
      offsets_[f].push_back(static_cast<uint32_t>(texts_[f].size()));
      AppendUpper(texts_[f], texts[f]);
      if (texts_[f].size() > UINT32_MAX) {  // beyond the offsets: no index, the rows are read as they are
        rows_.clear();
        return;
      }
    }
  }
  for (int f = 0; f < 3; ++f) offsets_[f].push_back(static_cast<uint32_t>(texts_[f].size()));
  complete_ = true;
}

const SearchIndex* SearchIndex::Of(const viewer::SharedRows& rows) {
  thread_local TableDerivedCache<SearchIndex> indexes;
  const SearchIndex* index =
      indexes.Of(rows.Table(), [](const viewer::ViewerArray& table) { return std::make_unique<SearchIndex>(table); });
  return index && index->complete_ ? index : nullptr;
}

void SearchIndex::Matching(size_t first, const SearchParameters& search, std::vector<size_t>& out) const {
  out.clear();
  if (first >= rows_.size()) return;
  const size_t count = rows_.size() - first;
  // The fields holding the phrase, by row: one pass over each asked field's texts, a find
  // counting only when it lies inside one row's text.
  std::vector<uint8_t> hits;
  const std::string_view phrase = search.phrase;
  if (!phrase.empty()) {
    hits.assign(count, 0);
    for (int f = 0; f < 3; ++f) {
      if (!(search.fields & (1u << f))) continue;
      const std::string& text = texts_[f];
      const std::vector<uint32_t>& offsets = offsets_[f];
      const size_t limit = text.size();
      size_t pos = offsets[first];
      size_t r = first;
      while (pos < limit) {
        const char* at = FindPhrase(text.data() + pos, text.data() + limit, phrase);
        if (!at) break;
        pos = static_cast<size_t>(at - text.data());
        while (offsets[r + 1] <= pos) ++r;  // found before the end: some row holds it
        if (pos + phrase.size() <= offsets[r + 1]) {
          hits[r - first] |= static_cast<uint8_t>(1u << f);
          pos = offsets[r + 1];  // this row's field is done
        } else {
          ++pos;
        }
      }
    }
  }
  static_assert(kSearchTitle == 1 && kSearchShortText == 2 && kSearchDescription == 4);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t fields = hits.empty() ? 0 : hits[i];
    if (!phrase.empty() && fields == 0) continue;  // no field can match
    const Row& row = rows_[first + i];
    if (MatchesSearchWith(row.start, row.content, search, [&](SearchField field) { return (fields & field) != 0; }))
      out.push_back(first + i);
  }
}

}  // namespace pages
