/*
 * Splits a query into name and value pairs once, in the constructor, and answers lookups from
 * them. The lookups go through Find and differ in what they do about a missing or malformed value:
 * nullopt, an empty text, a fallback or an exception.
 */
#include "portico/pages/query.h"

#include <charconv>

#include "portico/pages/query_values.h"

namespace portico {
namespace {

// The whole text must be the number: "12x", a blank or a value too large for Int gives nullopt.
// Since the query decodes "+" to a blank, a plus sign gets here from a query only as "%2B".
template <typename Int>
std::optional<Int> DecimalValue(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  Int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

Query::Query(std::string_view params) : raw_(params) {
  const std::string_view all(raw_);
  size_t start = 0;
  // The bound is inclusive so that an ending "&" still yields a last, empty pair.
  while (start <= all.size()) {
    const size_t eq = all.find('=', start);
    Pair pair;
    pair.name = all.substr(start, eq == std::string_view::npos ? std::string_view::npos : eq - start);
    if (eq != std::string_view::npos) {
      const size_t end = all.find('&', eq + 1);
      pair.value = PercentDecode(all.substr(eq + 1, end == std::string_view::npos ? std::string_view::npos : end - eq - 1), true);
      pair.hasValue = true;
    }
    pairs_.push_back(std::move(pair));
    // Searches from the pair's start, not from its value: "a&b=1" gives a pair named "a&b" and
    // then one named "b", both with the value 1.
    const size_t amp = all.find('&', start);
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  // The loop runs once even for an empty query and leaves a nameless pair, which is dropped here.
  if (raw_.empty()) pairs_.clear();
}

const Query::Pair* Query::Find(std::string_view name) const {
  // Names are compared undecoded, so "%61=1" is not found as "a".
  for (const Pair& p : pairs_)
    if (EqualsNoCase(p.name, name)) return &p;
  return nullptr;
}

std::optional<std::string> Query::Value(std::string_view name) const {
  const Pair* p = Find(name);
  if (!p) return std::nullopt;
  return p->value;
}

const std::string& Query::Text(std::string_view name) const {
  // Static, so the reference returned for an absent name stays valid.
  static const std::string kEmpty;
  const Pair* p = Find(name);
  return p ? p->value : kEmpty;
}

int32_t Query::IntOr(std::string_view name, int32_t fallback) const {
  const Pair* p = Find(name);
  return p ? TextToIntDef(p->value, fallback) : fallback;
}

int64_t Query::Int64Or(std::string_view name, int64_t fallback) const {
  const Pair* p = Find(name);
  if (!p) return fallback;
  return DecimalValue<int64_t>(p->value).value_or(fallback);
}

int64_t RequiredInteger(std::string_view text) {
  const std::optional<int64_t> value = DecimalValue<int64_t>(text);
  if (!value) throw QueryValueError("'" + std::string(text) + "' is not a valid integer value");
  return *value;
}

int64_t Query::RequiredInt64(std::string_view name) const {
  const Pair* p = Find(name);
  // An absent name is read as empty text and so fails with the same exception as a malformed
  // value.
  return RequiredInteger(p ? std::string_view(p->value) : std::string_view());
}

}  // namespace portico
