#pragma once
// A request's query, decoded once. Names match without regard to ASCII case and the first
// match wins; a pair's name runs to the next "=" even past an "&", so a key written without
// "=" is found only as the last pair, with an empty value. Values have "%XX" and "+" decoded.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace portico {

// A query value that a page needs as a number and that is not one. The routing answers 400.
struct QueryValueError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// A decimal integer with an optional "+"; QueryValueError when the text is not one.
int64_t RequiredInteger(std::string_view text);

class Query {
 public:
  Query() = default;
  explicit Query(std::string_view params);

  const std::string& Raw() const { return raw_; }
  bool Empty() const { return raw_.empty(); }

  bool Has(std::string_view name) const { return Find(name) != nullptr; }
  // The decoded value; nullopt when the name is absent.
  std::optional<std::string> Value(std::string_view name) const;
  // The decoded value, or empty when absent.
  const std::string& Text(std::string_view name) const;
  // A decimal 32-bit integer with an optional "+"; -1 when absent or not an integer.
  int32_t Int(std::string_view name) const { return IntOr(name, -1); }
  int32_t IntOr(std::string_view name, int32_t fallback) const;
  // The same, wider.
  int64_t Int64Or(std::string_view name, int64_t fallback) const;
  // A decimal integer that must be there and must convert; QueryValueError otherwise.
  int64_t RequiredInt64(std::string_view name) const;

 private:
  struct Pair {
    std::string_view name;  // raw, inside raw_
    std::string value;      // decoded
    bool hasValue = false;  // "=" present
  };
  const Pair* Find(std::string_view name) const;

  std::string raw_;
  std::vector<Pair> pairs_;
};

}  // namespace portico
