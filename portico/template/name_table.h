#pragma once
// Interned names: maps a name to its index in a fixed list, with one open-addressing probe
// sequence and no allocation per lookup. Filling a page looks names up thousands of times:
// a name of up to 16 bytes is read as two (overlapping) words, which give its hash and,
// kept in the slot, decide equality without touching the stored string.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace portico {

class NameTable {
 public:
  static constexpr uint32_t kNotFound = UINT32_MAX;

  // Returns the index of `name`, adding it when new.
  uint32_t Intern(std::string_view name);

  uint32_t Find(std::string_view name) const {
    if (slots_.empty()) return kNotFound;
    Words w = Read(name);
    uint32_t h = Hash(w, name.size());
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.Id == kNotFound) return kNotFound;
      if (s.Hash == h && s.Length == name.size() && s.A == w.A && s.B == w.B &&
          (name.size() <= kWordKeyed || std::memcmp(names_[s.Id].data(), name.data(), name.size()) == 0))
        return s.Id;
    }
  }

  // Whether `s` holds a '.', read a word at a time for short names.
  static bool HasDot(std::string_view s) {
    const char* p = s.data();
    size_t n = s.size();
    auto dotIn = [](uint64_t w) {
      uint64_t x = w ^ 0x2e2e2e2e2e2e2e2eull;  // a '.' byte becomes zero
      return ((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) != 0;
    };
    if (n >= 8 && n <= 16) return dotIn(Load8(p)) || dotIn(Load8(p + n - 8));
    if (n >= 4 && n < 8) return dotIn(Load4(p) | uint64_t{Load4(p + n - 4)} << 32);
    return std::memchr(p, '.', n) != nullptr;
  }

  const std::string& Name(uint32_t id) const { return names_[id]; }
  size_t Size() const { return names_.size(); }

 private:
  static constexpr size_t kWordKeyed = 16;  // names up to this long are equal iff their words are

  struct Words {
    uint64_t A, B;
  };
  struct Slot {
    uint32_t Id;
    uint32_t Hash;
    uint64_t A, B;
    size_t Length;
  };

  static uint64_t Load8(const char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  }
  static uint32_t Load4(const char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  // Up to 16 bytes the two words together cover every byte of the name.
  static Words Read(std::string_view s) {
    const char* p = s.data();
    size_t n = s.size();
    if (n >= 8) {
      uint64_t h = 0;
      for (; n > 16; p += 8, n -= 8) h = ((h ^ Load8(p)) * 0xff51afd7ed558ccdull) ^ (h >> 32);
      return {Load8(p) ^ h, Load8(p + n - 8)};
    }
    if (n >= 4) return {Load4(p), Load4(p + n - 4)};
    if (n > 0)
      return {static_cast<uint64_t>(static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[n / 2]) << 8 |
                                    static_cast<unsigned char>(p[n - 1]) << 16),
              0};
    return {0, 0};
  }
  static uint32_t Hash(Words w, size_t n) {
    uint64_t h = (w.A ^ 0x9e3779b97f4a7c15ull) * (((w.B + n) ^ 0xc4ceb9fe1a85ec53ull) | 1);
    h ^= h >> 31;
    h *= 0xff51afd7ed558ccdull;
    return static_cast<uint32_t>(h >> 32);
  }
  void Place(uint32_t id);
  void Grow();

  std::vector<std::string> names_;
  std::vector<Slot> slots_;
  size_t mask_ = 0;
};

}  // namespace portico
