#pragma once
// Replaces a file so that readers see either the old or the new contents, never a mix,
// and a failed write leaves the old file whole.

#include <filesystem>
#include <stdexcept>
#include <string_view>

namespace platform {

struct FileWriteError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Writes `contents` to a temporary file in the same folder, syncs it, and renames it over
// `path`. An existing file's permission bits are kept; a new file gets 0666 less the umask.
// Throws FileWriteError naming `path` on any failure; the temporary file is removed then.
void WriteFileAtomically(const std::filesystem::path& path, std::string_view contents);

}  // namespace platform
