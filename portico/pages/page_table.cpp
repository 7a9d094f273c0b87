/*
 * Holds the page handlers in two maps, one keyed by aktion and one by document path, and finds
 * them again for the routing. Keys are lower-cased when stored; Find lowers its argument too,
 * while FindDocument compares the path as given.
 */
#include "portico/pages/page_table.h"

#include "portico/pages/query_values.h"

namespace portico {

void PageTable::Add(std::string_view aktion, PageHandler handler, PageEffect effect) {
  pages_[LowerAscii(aktion)] = Entry{std::move(handler), effect};
}

const PageTable::Entry* PageTable::Find(std::string_view aktion) const {
  auto it = pages_.find(LowerAscii(aktion));
  return it == pages_.end() ? nullptr : &it->second;
}

void PageTable::AddDocument(std::string_view path, PageHandler handler, PageEffect effect) {
  documents_[LowerAscii(path)] = Entry{std::move(handler), effect};
}

const PageTable::Entry* PageTable::FindDocument(std::string_view lowerPath) const {
  if (auto it = documents_.find(lowerPath); it != documents_.end()) return &it->second;
  // The longest prefix that ends in "/" and has more after it.
  for (size_t slash = lowerPath.rfind('/'); slash != std::string_view::npos && slash > 0;
       slash = lowerPath.rfind('/', slash - 1)) {
    if (slash + 1 == lowerPath.size()) continue;
    // For "/live/channel/7.ts" this tries "/live/channel/" and then "/live/"; the loop stops
    // before the root slash.
    auto it = documents_.find(lowerPath.substr(0, slash + 1));
    if (it != documents_.end()) return &it->second;
  }
  return nullptr;
}

}  // namespace portico
