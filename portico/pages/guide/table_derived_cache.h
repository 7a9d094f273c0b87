#pragma once
// Things made from a table of guide rows that the viewer client keeps (SharedRows::Table), each
// kept while its table lives. A table seen once (a copy made for one call, or one the client
// lets go soon after) is not worth the work: its thing is made when the table is seen again.
// One thread (the pages') uses a cache.

#include <cstddef>
#include <memory>
#include <unordered_map>

#include "viewer-contract/viewer_interfaces.h"

namespace pages {

template <class Derived>
class TableDerivedCache {
 public:
  // What make(*table) made of `table`, made now on its second sighting; nullptr the first time.
  // A thing for which stillGood(thing) is false (made under other settings) is made again.
  template <class Make, class StillGood>
  Derived* Of(const std::shared_ptr<const viewer::ViewerArray>& table, Make&& make, StillGood&& stillGood) {
    if (!table) return nullptr;
    auto it = entries_.find(table.get());
    // While a table lives no other has its address; an entry whose table is gone is another's.
    if (it != entries_.end() && !it->second.table.expired()) {
      if (!it->second.derived || !stillGood(*it->second.derived)) it->second.derived = make(*table);
      return it->second.derived.get();
    }
    std::erase_if(entries_, [](const auto& e) { return e.second.table.expired(); });
    if (entries_.size() >= kMaxTables) entries_.clear();
    entries_.emplace(table.get(), Entry{table, nullptr});
    return nullptr;
  }
  template <class Make>
  Derived* Of(const std::shared_ptr<const viewer::ViewerArray>& table, Make&& make) {
    return Of(table, make, [](const Derived&) { return true; });
  }

 private:
  static constexpr size_t kMaxTables = 256;
  struct Entry {
    std::weak_ptr<const viewer::ViewerArray> table;
    std::unique_ptr<Derived> derived;
  };
  std::unordered_map<const viewer::ViewerArray*, Entry> entries_;
};

}  // namespace pages
