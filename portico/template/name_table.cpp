/*
 * Appends each new name to names_, its position becoming its id, and indexes it by linear probing.
 */
#include "portico/template/name_table.h"

namespace portico {

uint32_t NameTable::Intern(std::string_view name) {
  uint32_t id = Find(name);
  if (id != kNotFound) return id;
  id = static_cast<uint32_t>(names_.size());
  names_.emplace_back(name);
  // The new name is already counted: the 9th gives 18 > 16, so Grow doubles to 32 slots and places
  // it too. At least half the slots stay empty, which ends every probe.
  if (names_.size() * 2 > slots_.size())
    Grow();
  else
    Place(id);
  return id;
}

void NameTable::Place(uint32_t id) {
  const std::string& name = names_[id];
  Words w = Read(name);
  uint32_t h = Hash(w, name.size());
  size_t i = h & mask_;
  while (slots_[i].Id != kNotFound) i = (i + 1) & mask_;
  slots_[i] = {id, h, w.A, w.B, name.size()};
}

void NameTable::Grow() {
  size_t size = slots_.empty() ? 16 : slots_.size() * 2;
  while (names_.size() * 2 > size) size *= 2;
  slots_.assign(size, Slot{kNotFound, 0, 0, 0, 0});
  // Works as a modulo because sizes are powers of two.
  mask_ = size - 1;
  for (uint32_t id = 0; id < names_.size(); ++id) Place(id);
}

}  // namespace portico
