/*
 * Rebuilds a path component by component, listing a folder when a name is not found as spelt. Case
 * folding covers A to Z and leaves other bytes alone.
 */
#include "platform/case_insensitive_path.h"

#include <string>

namespace platform {

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::filesystem::path ResolveCaseInsensitive(const std::filesystem::path& path) {
  std::filesystem::path result;
  // Once a component matches nothing, the rest is appended without looking at the disk.
  bool stillExists = true;
  for (const auto& part : path) {
    std::filesystem::path next = result / part;
    std::error_code ec;
    if (!stillExists || part == "/" || part == "." || part == ".." || part.empty() ||
        std::filesystem::exists(next, ec)) {
      result = next;
      continue;
    }
    std::filesystem::path folder = result.empty() ? std::filesystem::path(".") : result;
    std::string best;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
      std::string name = entry.path().filename().string();
      // Taking the smallest name makes the choice independent of listing order: "LOGOS" wins over
      // "Logos", as capitals sort first.
      if (EqualsIgnoringAsciiCase(name, part.string()) && (best.empty() || name < best)) best = name;
    }
    if (best.empty()) {
      stillExists = false;
      result = next;
    } else {
      result /= best;
    }
  }
  return result;
}

}  // namespace platform
