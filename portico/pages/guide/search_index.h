#pragma once
// The rows of one kept guide answer in the form the search scans: starts, genres and each of
// the three texts upper-cased (a-z), one buffer per field with the rows side by side. A search over every channel's
// days otherwise walks thousands of rows scattered over the heap for each request; the index
// is built once for a table the viewer client keeps and reused while the table lives.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "portico/pages/guide/search_matching.h"
#include "viewer-contract/viewer_interfaces.h"

namespace pages {

// The first place of `phrase` (not empty) in [begin, end), or nullptr: memmem's answer, found
// 16 positions at a time by the phrase's first and last bytes where the processor allows.
const char* FindPhrase(const char* begin, const char* end, std::string_view phrase);

class SearchIndex {
 public:
  explicit SearchIndex(const viewer::ViewerArray& table);

  // The index of the table behind `rows` when that table has been searched before (a table
  // seen once, as a copy made for one call, is not worth indexing); nullptr otherwise. Valid
  // until the next call. One thread (the pages') uses it.
  static const SearchIndex* Of(const viewer::SharedRows& rows);

  // The rows of the whole table from `first` on that MatchesSearch takes, in order.
  void Matching(size_t first, const SearchParameters& search, std::vector<size_t>& rows) const;

 private:
  struct Row {
    double start;
    int32_t content;
  };
  std::vector<Row> rows_;
  // By field (title, short text, description): the texts of every row one after another, and
  // where each row's text begins, with the end as one more offset.
  std::string texts_[3];
  std::vector<uint32_t> offsets_[3];
  bool complete_ = false;  // false when the texts outgrow the offsets
};

}  // namespace pages
