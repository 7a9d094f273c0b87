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

}  // namespace portico
