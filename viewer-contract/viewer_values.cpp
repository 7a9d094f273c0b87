/*
 * Turns a table cell of whatever kind into an integer, real, boolean or text. Each conversion
 * tries the kinds in turn and ends at a shared last return for an empty cell. True leaves as -1 in
 * numbers and text alike.
 */
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "viewer-contract/viewer_interfaces.h"

namespace viewer {

int64_t ValueAsInt(const ViewerValue& v, int64_t fallback) {
  if (auto* i = std::get_if<int64_t>(&v)) return *i;
  // Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3; NaN and infinity give the
  // fallback.
  if (auto* d = std::get_if<double>(&v)) return std::isfinite(*d) ? static_cast<int64_t>(std::llround(*d)) : fallback;
  if (auto* b = std::get_if<bool>(&v)) return *b ? -1 : 0;
  if (auto* s = std::get_if<std::string>(&v)) {
    if (s->empty()) return fallback;
    // strtoll sets errno on overflow but never clears it, so a stale value would reject good text.
    // Leftover characters are refused too: "12x" and "3.7" give the fallback.
    errno = 0;
    char* end = nullptr;
    long long n = std::strtoll(s->c_str(), &end, 10);
    if (errno != 0 || end == s->c_str() || *end != '\0') return fallback;
    return n;
  }
  return fallback;
}

double ValueAsReal(const ViewerValue& v, double fallback) {
  if (auto* d = std::get_if<double>(&v)) return *d;
  if (auto* i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
  if (auto* b = std::get_if<bool>(&v)) return *b ? -1.0 : 0.0;
  if (auto* s = std::get_if<std::string>(&v)) {
    if (s->empty()) return fallback;
    char* end = nullptr;
    double d = std::strtod(s->c_str(), &end);
    if (end == s->c_str() || *end != '\0') return fallback;
    return d;
  }
  return fallback;
}

bool ValueAsBool(const ViewerValue& v, bool fallback) {
  if (auto* b = std::get_if<bool>(&v)) return *b;
  if (auto* i = std::get_if<int64_t>(&v)) return *i != 0;
  if (auto* d = std::get_if<double>(&v)) return *d != 0.0;
  if (auto* s = std::get_if<std::string>(&v)) {
    // Texts must match exactly: "2" gives the fallback, though the integer 2 is true.
    if (*s == "true" || *s == "-1" || *s == "1") return true;
    if (*s == "false" || *s == "0") return false;
  }
  return fallback;
}

std::string ValueAsText(const ViewerValue& v) {
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  if (auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  if (auto* b = std::get_if<bool>(&v)) return *b ? "-1" : "0";
  if (auto* d = std::get_if<double>(&v)) {
    char buf[64];
    // Fifteen significant digits keep 0.1 as "0.1".
    std::snprintf(buf, sizeof buf, "%.15g", *d);
    return buf;
  }
  return {};
}

}  // namespace viewer
