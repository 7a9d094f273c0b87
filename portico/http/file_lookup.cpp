#include "portico/http/file_lookup.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <filesystem>
#include <memory>
#include <vector>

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

std::optional<std::string_view> PathBelow(std::string_view path, std::string_view folder) {
  if (!IsBelow(path, folder)) return std::nullopt;
  path.remove_prefix(folder == "/" ? 1 : folder.size() + 1);
  return path;
}

namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own limit on links in one lookup

// The parts of a path, without empty ones and ".".
std::deque<std::string> PathParts(std::string_view path) {
  std::deque<std::string> parts;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    std::string_view part = path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  return parts;
}

// Where an absolute link target lies relative to the folder: "" for the folder itself.
std::optional<std::string_view> InsideFolder(std::string_view target, std::string_view folder) {
  while (target.size() > 1 && target.back() == '/') target.remove_suffix(1);
  if (target == folder) return std::string_view();
  return PathBelow(target, folder);
}

}  // namespace

int detail::WalkBeneath(int folderFd, std::string_view folderPath, std::string_view relative) {
  std::vector<int> walked;  // the folders entered below folderFd, owned
  auto fail = [&walked](int error) {
    for (int fd : walked) ::close(fd);
    errno = error;
    return -1;
  };
  if (relative.find('\0') != std::string_view::npos) return fail(ENOENT);
  std::deque<std::string> parts = PathParts(relative);
  int links = 0;
  while (!parts.empty()) {
    std::string part = std::move(parts.front());
    parts.pop_front();
    if (part == "..") {
      if (walked.empty()) return fail(EXDEV);
      ::close(walked.back());
      walked.pop_back();
      continue;
    }
    const int at = walked.empty() ? folderFd : walked.back();
    const bool last = parts.empty();
    // O_NOFOLLOW: a part that is a link is never entered by the kernel, only read below.
    const int flags = last ? O_RDONLY | O_NONBLOCK | O_NOCTTY : O_PATH | O_DIRECTORY;
    int fd = ::openat(at, part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      if (!last) {
        walked.push_back(fd);
        continue;
      }
      for (int w : walked) ::close(w);
      return fd;
    }
    const int openError = errno;
    char target[PATH_MAX];
    ssize_t n = ::readlinkat(at, part.c_str(), target, sizeof target);
    if (n <= 0) return fail(openError);  // not a link: the open's own error stands
    if (static_cast<size_t>(n) == sizeof target) return fail(ENAMETOOLONG);
    if (++links > kMaxLinks) return fail(ELOOP);
    std::string_view text(target, static_cast<size_t>(n));
    std::deque<std::string> replacement;
    if (text.front() == '/') {
      auto inside = InsideFolder(text, folderPath);
      if (!inside) return fail(EXDEV);
      for (int w : walked) ::close(w);
      walked.clear();
      replacement = PathParts(*inside);
    } else {
      replacement = PathParts(text);
    }
    parts.insert(parts.begin(), replacement.begin(), replacement.end());
  }
  return fail(EISDIR);  // the path names the folder itself
}

int OpenBeneath(int folderFd, std::string_view folderPath, std::string_view relative) {
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  if (relative.empty()) {
    errno = EISDIR;
    return -1;
  }
  if (relative.find('\0') != std::string_view::npos) {
    errno = ENOENT;
    return -1;
  }
  static std::atomic<bool> kernelHasOpenat2{true};
  if (kernelHasOpenat2) {
    std::string path(relative);
    open_how how{};
    how.flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0; attempt < 3; ++attempt) {
      long fd = ::syscall(SYS_openat2, folderFd, path.c_str(), &how, sizeof how);
      if (fd >= 0) return static_cast<int>(fd);
      if (errno == EAGAIN || errno == EINTR) continue;  // a rename raced the lookup: try again
      if (errno == ENOSYS) kernelHasOpenat2 = false;
      // No openat2, a filter refusing it (EPERM), or EXDEV, which may be an absolute link that
      // still names a place inside: the walk decides.
      if (errno != ENOSYS && errno != EPERM && errno != EXDEV) return -1;
      break;
    }
  }
  return detail::WalkBeneath(folderFd, folderPath, relative);
}

int OpenBeneath(const std::string& folderPath, std::string_view relative) {
  int folder = ::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return -1;
  int fd = OpenBeneath(folder, folderPath, relative);
  int saved = errno;
  ::close(folder);
  errno = saved;
  return fd;
}

}  // namespace portico
