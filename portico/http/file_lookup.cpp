#include "portico/http/file_lookup.h"

#include <dirent.h>
#include <limits.h>
#include <strings.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>

namespace portico {

std::optional<std::string> ResolveFullPath(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
  std::error_code ec;
  std::filesystem::path full = std::filesystem::weakly_canonical(std::filesystem::absolute(std::string(path), ec), ec);
  if (ec) return std::nullopt;
  std::string text = full.lexically_normal().string();
  // weakly_canonical keeps a trailing separator of the input; the containment test wants none.
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  if (text.size() >= PATH_MAX) return std::nullopt;
  return text;
}

std::optional<std::string> ResolveFullPathBelow(std::string_view base, std::string_view path) {
  if (base.empty() || base == "/" || path.size() <= base.size() + 1 || !path.starts_with(base) ||
      path[base.size()] != '/' || path.size() >= PATH_MAX || path.find('\0') != std::string_view::npos)
    return ResolveFullPath(path);
  std::string prefix(base);
  size_t pos = base.size() + 1;
  bool exists = true;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    std::string_view part = path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    // Empty, "." and ".." parts need the general resolution, and so does a trailing "/".
    if (part.empty() || part == "." || part == "..") return ResolveFullPath(path);
    prefix.push_back('/');
    prefix.append(part);
    if (exists) {
      struct stat st;
      if (lstat(prefix.c_str(), &st) != 0)
        exists = false;  // what follows does not exist, so holds no links
      else if (S_ISLNK(st.st_mode))
        return ResolveFullPath(path);
    }
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  return prefix;
}

bool IsBelow(std::string_view resolved, std::string_view folder) {
  if (folder.empty()) return false;
  if (folder == "/") return resolved.size() > 1 && resolved.front() == '/';
  return resolved.size() > folder.size() + 1 && resolved.starts_with(folder) && resolved[folder.size()] == '/';
}

namespace {

bool Exists(const std::string& path, struct stat& st) { return lstat(path.c_str(), &st) == 0; }

// The entry of `dir` whose name equals `name` without regard to ASCII case; the smallest such
// name, so the choice does not depend on the directory's order.
std::optional<std::string> MatchNoCase(const std::string& dir, std::string_view name) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.empty() ? "/" : dir.c_str()), closedir);
  if (!d) return std::nullopt;
  std::optional<std::string> best;
  std::string wanted(name);
  while (dirent* e = readdir(d.get())) {
    if (strcasecmp(e->d_name, wanted.c_str()) != 0) continue;
    if (!best || *best > e->d_name) best = e->d_name;
  }
  return best;
}

}  // namespace

std::string FindNoCase(std::string_view base, std::string_view relative, struct stat* last, bool* lastFound) {
  struct stat st;
  bool found = false;
  std::string path(base);
  while (!path.empty() && path.back() == '/') path.pop_back();
  bool searching = true;
  size_t pos = 0;
  while (pos <= relative.size()) {
    size_t slash = relative.find('/', pos);
    std::string_view part = relative.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    path.push_back('/');
    found = false;
    if (searching && !part.empty() && part != "." && part != "..") {
      std::string exact = path + std::string(part);
      if (Exists(exact, st)) {
        found = true;
        path = std::move(exact);
      } else {
        if (auto match = MatchNoCase(path, part)) {
          path += *match;
          found = Exists(path, st);
        } else {
          path.append(part);
          searching = false;  // nothing below a missing folder can be found
        }
      }
    } else {
      path.append(part);
    }
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  if (lastFound) *lastFound = found;
  if (last && found) *last = st;
  return path;
}

}  // namespace portico
