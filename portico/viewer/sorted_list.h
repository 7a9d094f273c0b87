#pragma once
// A list kept in ascending order by a virtual comparison, and its use for guide keys: the
// guide pages show each guide channel once by adding every channel's key to such a set.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace viewer {

template <class T>
class SortedList {
 public:
  virtual ~SortedList() = default;

  // Binary search; found reports whether an equal item is at `position`, otherwise
  // `position` is where the key would be inserted.
  bool Find(const T& key, int32_t& position) const {
    int32_t low = 0, high = static_cast<int32_t>(items_.size());
    while (low < high) {
      int32_t mid = (low + high) / 2;
      int c = Compare(items_[static_cast<size_t>(mid)], key);
      if (c > 0) {
        high = mid;
      } else if (c < 0) {
        low = mid + 1;
      } else {
        position = mid;
        return true;
      }
    }
    position = low;
    return false;
  }

  void Insert(int32_t position, const T& item) { items_.insert(items_.begin() + position, item); }
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  const T& operator[](int32_t i) const { return items_.at(static_cast<size_t>(i)); }
  void Clear() { items_.clear(); }

 protected:
  // <0, 0, >0 as `item` sorts before, with, or after `key`.
  virtual int Compare(const T& item, const T& key) const = 0;

 private:
  std::vector<T> items_;
};

// Orders guide keys by their channel key (low 32 bits, unsigned); keys with the same channel
// key differ only when both have a tuner code, or both a network id, and those differ. A zero
// tuner code or network id thus matches any. Returns -1, 0 or +1, or the difference found.
int CompareKeys(uint64_t x, uint64_t y);

// The set of guide keys seen; holds copies of the keys.
class SortedInt64List : public SortedList<uint64_t> {
 protected:
  int Compare(const uint64_t& item, const uint64_t& key) const override { return CompareKeys(item, key); }
};

// Adds `key` unless an equal one (by CompareKeys) is in the set; returns whether it added it.
bool AddKeyIfNew(uint64_t key, SortedInt64List& set);

}  // namespace viewer
