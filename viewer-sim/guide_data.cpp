#include "viewer-sim/guide_data.h"

#include <algorithm>

namespace sim {

void GuideData::Add(uint32_t channelKey, GuideEntry entry) { byChannel_[channelKey].push_back(std::move(entry)); }

void GuideData::Finish() {
  for (auto& [key, entries] : byChannel_)
    std::stable_sort(entries.begin(), entries.end(),
                     [](const GuideEntry& a, const GuideEntry& b) { return a.start < b.start; });
}

std::vector<const GuideEntry*> GuideData::Overlapping(uint32_t channelKey, double from, double to) const {
  std::vector<const GuideEntry*> out;
  auto it = byChannel_.find(channelKey);
  if (it == byChannel_.end()) return out;
  // Entries may overlap one another (XMLTV), so no entry can be ruled out by its start
  // alone; some hundred entries a channel make the plain scan cheap.
  for (const auto& e : it->second) {
    if (to != 0 && e.start > to) break;
    if (e.End() > from) out.push_back(&e);
  }
  return out;
}

bool GuideData::HasEvents(uint32_t channelKey) const {
  auto it = byChannel_.find(channelKey);
  return it != byChannel_.end() && !it->second.empty();
}

size_t GuideData::EntryCount() const {
  size_t n = 0;
  for (const auto& [key, entries] : byChannel_) n += entries.size();
  return n;
}

viewer::ViewerRow GuideData::ToRow(uint32_t channelKey, const GuideEntry& e) {
  return {e.eventID,       int64_t{channelKey}, e.start,          e.duration,          e.subtitle,
          e.title,         e.description,       int64_t{e.charset}, int64_t{e.content}};
}

}  // namespace sim
