/*
 * Compares guide keys part by part and adds a key to a sorted set unless an equal one is already
 * there.
 */
#include "portico/viewer/sorted_list.h"

namespace viewer {

int CompareKeys(uint64_t x, uint64_t y) {
  uint32_t lowX = static_cast<uint32_t>(x), lowY = static_cast<uint32_t>(y);
  if (lowX > lowY) return 1;
  if (lowX < lowY) return -1;
  int tunerX = static_cast<int>((x >> 48) & 0xFF), tunerY = static_cast<int>((y >> 48) & 0xFF);
  if (tunerX != 0 && tunerY != 0 && tunerX != tunerY) return tunerX - tunerY;
  int networkX = static_cast<int>((x >> 32) & 0xFFFF), networkY = static_cast<int>((y >> 32) & 0xFFFF);
  if (networkX != 0 && networkY != 0) return networkX - networkY;
  return 0;
}

bool AddKeyIfNew(uint64_t key, SortedInt64List& set) {
  int32_t position = 0;
  if (set.Find(key, position)) return false;
  // Find left `position` at the insertion point, so inserting there keeps the order its binary
  // search depends on.
  set.Insert(position, key);
  return true;
}

}  // namespace viewer
