#pragma once
// Locating files below a folder: full paths with "..", symbolic links and the platform's
// length limit resolved, the containment test on resolved paths, and a lookup that matches
// names without regard to case (web roots and logo folders come from case-blind systems).

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

namespace portico {

// The absolute path with ".", "..", and the symbolic links of its existing part resolved; the
// part that does not exist is normalised lexically. Nullopt when it cannot be resolved, holds a
// NUL byte, or is longer than PATH_MAX.
std::optional<std::string> ResolveFullPath(std::string_view path);

// The same for `path` when `base` is an already resolved folder and `path` starts with base + "/":
// only the parts below base are examined, and a part that is neither a link nor "." or ".."
// costs one lstat. Falls back to ResolveFullPath otherwise.
std::optional<std::string> ResolveFullPathBelow(std::string_view base, std::string_view path);

// True when `resolved` lies strictly below `folder` (both resolved): folder + "/" is its prefix,
// compared exactly.
bool IsBelow(std::string_view resolved, std::string_view folder);

// base + "/" + relative, where each part of `relative` that does not exist under its exact
// name is replaced by an entry of the same name without regard to ASCII case, if there is one.
// "." and ".." pass unchanged.
// When `last` is given, it receives the lstat of the final part, and *lastFound whether it exists.
std::string FindNoCase(std::string_view base, std::string_view relative, struct stat* last = nullptr,
                       bool* lastFound = nullptr);

// Opens `relative` below the folder open as `folderFd` (whose resolved path is `folderPath`)
// for reading, so that the kernel keeps the whole lookup below the folder at the moment of
// opening: a path checked earlier cannot be turned into another by swapping one of its parts
// for a link in between. Links are followed while they stay below the folder, absolute ones
// too when they name a place below `folderPath`. Returns the descriptor (close-on-exec), or -1
// with errno set (EXDEV when the path would leave the folder).
int OpenBeneath(int folderFd, std::string_view folderPath, std::string_view relative);
// The same, with the folder opened by its path for this one lookup.
int OpenBeneath(const std::string& folderPath, std::string_view relative);
// The part of `path` below `folder` (no leading "/"), when `path` lies below it textually.
std::optional<std::string_view> PathBelow(std::string_view path, std::string_view folder);

namespace detail {
// OpenBeneath's own walk, one part at a time with O_NOFOLLOW: used where the kernel has no
// openat2 and for absolute links that stay inside. Exposed for tests.
int WalkBeneath(int folderFd, std::string_view folderPath, std::string_view relative);
}  // namespace detail

}  // namespace portico
