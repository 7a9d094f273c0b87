#pragma once
// Interned names: maps a name to its index in a fixed list, with one open-addressing probe
// sequence and no allocation per lookup. Filling and rendering look names up thousands of
// times per page.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace portico {

class NameTable {
 public:
  static constexpr uint32_t kNotFound = UINT32_MAX;

  // Returns the index of `name`, adding it when new.
  uint32_t Intern(std::string_view name);
  uint32_t Find(std::string_view name) const;
  const std::string& Name(uint32_t id) const { return names_[id]; }
  size_t Size() const { return names_.size(); }

 private:
  static uint64_t Hash(std::string_view s) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return h ^ (h >> 29);
  }
  void Grow();

  std::vector<std::string> names_;
  std::vector<uint32_t> slots_;  // index into names_, or kNotFound
};

}  // namespace portico
