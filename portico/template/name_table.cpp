#include "portico/template/name_table.h"

namespace portico {

uint32_t NameTable::Find(std::string_view name) const {
  if (slots_.empty()) return kNotFound;
  size_t mask = slots_.size() - 1;
  for (size_t i = Hash(name) & mask;; i = (i + 1) & mask) {
    uint32_t id = slots_[i];
    if (id == kNotFound) return kNotFound;
    if (names_[id] == name) return id;
  }
}

uint32_t NameTable::Intern(std::string_view name) {
  uint32_t id = Find(name);
  if (id != kNotFound) return id;
  if ((names_.size() + 1) * 2 > slots_.size()) Grow();
  id = static_cast<uint32_t>(names_.size());
  names_.emplace_back(name);
  size_t mask = slots_.size() - 1;
  size_t i = Hash(name) & mask;
  while (slots_[i] != kNotFound) i = (i + 1) & mask;
  slots_[i] = id;
  return id;
}

void NameTable::Grow() {
  size_t size = slots_.empty() ? 16 : slots_.size() * 2;
  slots_.assign(size, kNotFound);
  size_t mask = size - 1;
  for (uint32_t id = 0; id < names_.size(); ++id) {
    size_t i = Hash(names_[id]) & mask;
    while (slots_[i] != kNotFound) i = (i + 1) & mask;
    slots_[i] = id;
  }
}

}  // namespace portico
