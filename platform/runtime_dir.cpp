/*
 * Works out the runtime folder afresh from the environment on each call and makes sure it is
 * private before handing it out. RuntimeSubdir goes through RuntimeDir, so the parent has passed
 * the checks of EnsurePrivateDir before the folder below it is created.
 */
#include "platform/runtime_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform {

namespace {

std::string Describe(const std::filesystem::path& dir, const std::string& what) {
  return "runtime folder " + dir.string() + ": " + what;
}

}  // namespace

void EnsurePrivateDir(const std::filesystem::path& dir) {
  // EEXIST is no failure, since another program may have made the folder first; the checks below
  // then judge what is there.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    if (errno == ENOENT) {
      // Only the parents of an explicitly configured folder may be missing.
      std::error_code ec;
      std::filesystem::create_directories(dir.parent_path(), ec);
      if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        throw RuntimeDirError(Describe(dir, std::strerror(errno)));
    } else {
      throw RuntimeDirError(Describe(dir, std::strerror(errno)));
    }
  }
  struct stat st {};
  // lstat does not follow a symbolic link, so a link fails the folder test even when it points to
  // a folder.
  if (::lstat(dir.c_str(), &st) != 0) throw RuntimeDirError(Describe(dir, std::strerror(errno)));
  if (!S_ISDIR(st.st_mode)) throw RuntimeDirError(Describe(dir, "not a folder"));
  if (st.st_uid != ::geteuid()) throw RuntimeDirError(Describe(dir, "owned by another user"));
  // 077 covers the group and other bits: mode 0750 leaves 050 and is narrowed to 0700, while 0700
  // leaves 0 and needs no chmod.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
    throw RuntimeDirError(Describe(dir, std::strerror(errno)));
}

std::filesystem::path RuntimeDir() {
  std::filesystem::path dir;
  if (const char* explicitDir = std::getenv("TELARION_RUNTIME_DIR"); explicitDir && *explicitDir) {
    dir = explicitDir;
  } else if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg == '/') {
    dir = std::filesystem::path(xdg) / "telarion";
  } else {
    dir = "/tmp/telarion-" + std::to_string(::geteuid());
  }
  EnsurePrivateDir(dir);
  return dir;
}

std::filesystem::path RuntimeSubdir(std::string_view name) {
  std::filesystem::path dir = RuntimeDir() / std::string(name);
  EnsurePrivateDir(dir);
  return dir;
}

}  // namespace platform
