/*
 * Picks application-data folders from the environment with fixed fallbacks, and neither creates
 * them nor checks that they exist.
 */
#include "platform/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {

std::filesystem::path UserConfigDir() {
  // The XDG rules tell programs to ignore a relative path, so such a value falls through to the
  // home folder.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') return xdg;
  std::filesystem::path home;
  if (const char* h = std::getenv("HOME"); h && *h) {
    home = h;
  } else if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir) {
    home = pw->pw_dir;
  } else {
    home = "/tmp";
  }
  return home / ".config";
}

}  // namespace platform

namespace platform {

std::filesystem::path AllUsersDataDir() {
  if (const char* dir = std::getenv("TELARION_SHARED_DATA_DIR"); dir && *dir == '/') return dir;
  return "/var/lib";
}

}  // namespace platform
