#pragma once
// String-keyed maps of the template engine. Keys compare exactly (case-sensitive); storing
// under a present key replaces the value; reading an absent key raises HashFindError.

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace portico {

class HashError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Message: Key "<key>" not found
class HashFindError : public HashError {
 public:
  explicit HashFindError(std::string_view key);
};

struct TransparentStringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

template <class V>
class HashTable {
 public:
  bool Exists(std::string_view key) const { return items_.find(key) != items_.end(); }

  const V& Get(std::string_view key) const {
    auto it = items_.find(key);
    if (it == items_.end()) throw HashFindError(key);
    return it->second;
  }
  V& Get(std::string_view key) {
    auto it = items_.find(key);
    if (it == items_.end()) throw HashFindError(key);
    return it->second;
  }
  // nullptr when absent, for callers that test and read in one step.
  const V* Find(std::string_view key) const {
    auto it = items_.find(key);
    return it == items_.end() ? nullptr : &it->second;
  }
  V* Find(std::string_view key) {
    auto it = items_.find(key);
    return it == items_.end() ? nullptr : &it->second;
  }

  void Set(std::string_view key, V value) {
    auto it = items_.find(key);
    if (it == items_.end())
      items_.emplace(std::string(key), std::move(value));
    else
      it->second = std::move(value);  // a replaced owned object is freed here
  }

  void Clear() { items_.clear(); }
  size_t Count() const { return items_.size(); }

  template <class F>
  void ForEach(F&& visit) const {
    for (const auto& [k, v] : items_) visit(k, v);
  }

 protected:
  std::unordered_map<std::string, V, TransparentStringHash, std::equal_to<>> items_;
};

class StringHash : public HashTable<std::string> {};
class IntegerHash : public HashTable<int> {};
// Owns its objects: a replaced object is freed, and all are freed on Clear and destruction.
template <class T>
class ObjectHash : public HashTable<std::unique_ptr<T>> {};

using StringArray = std::vector<std::string>;
using BoolArray = std::vector<bool>;
template <class T>
using ObjectArray = std::vector<std::unique_ptr<T>>;

// The part list of one block: the keys of its parts in template order.
struct BlockKeyList {
  StringArray Keys;
};

}  // namespace portico
