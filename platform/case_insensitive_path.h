#pragma once
// File and folder names are matched without regard to (ASCII) case, as the web root, the
// logo folder and the page names were laid out for such a file system.

#include <filesystem>
#include <string_view>

namespace platform {

// `path` with each component that does not exist as spelt replaced by the first entry of its
// folder (in name order) that equals it without regard to case. Components that match
// nothing are kept as they are, so the result names the file when one matches and otherwise
// a path that does not exist.
std::filesystem::path ResolveCaseInsensitive(const std::filesystem::path& path);

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace platform
