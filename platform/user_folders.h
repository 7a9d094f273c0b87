#pragma once
// Application-data folders. Per user: $XDG_CONFIG_HOME when it is an absolute path, else
// ~/.config (the home folder from $HOME, else from the password database). All users:
// $TELARION_SHARED_DATA_DIR when set (tests), else /var/lib.

#include <filesystem>

namespace platform {

std::filesystem::path UserConfigDir();
std::filesystem::path AllUsersDataDir();

}  // namespace platform
