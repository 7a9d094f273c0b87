#pragma once
// The per-user folder where the programs of one session find each other: the running-object
// table, the message windows and the named mutexes live below it. Private to its owner.

#include <filesystem>
#include <stdexcept>
#include <string_view>

namespace platform {

struct RuntimeDirError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// $TELARION_RUNTIME_DIR, else $XDG_RUNTIME_DIR/telarion, else /tmp/telarion-<uid>.
// Created on demand with mode 0700; a folder owned by another user, or a symbolic link,
// is refused with RuntimeDirError. Evaluated on every call, so tests can switch folders.
std::filesystem::path RuntimeDir();

// A folder directly below RuntimeDir() ("rot", "windows", "mutex"), created the same way.
std::filesystem::path RuntimeSubdir(std::string_view name);

// Creates `dir` (mode 0700) if missing and checks that it is a real folder owned by this
// user with no access for others; throws RuntimeDirError otherwise.
void EnsurePrivateDir(const std::filesystem::path& dir);

}  // namespace platform
