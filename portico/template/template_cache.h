#pragma once
// Parses of template files, kept per file version. A version is the file's path with its
// device, inode, size and modification time: a changed or replaced file is read and parsed
// again, an unchanged one is neither read nor parsed.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace portico {

struct CompiledTemplate;

// Splits file contents into lines: a line ends at CR, LF or CR LF; a final line break does
// not start another line.
std::vector<std::string> SplitTemplateLines(std::string_view contents);

// Parses lines as a whole template (what Prepare does to Lines).
std::shared_ptr<const CompiledTemplate> ParseTemplate(std::vector<std::string> lines);

// The parse of the current version of `file`, from the cache or made now; nullptr when the
// file cannot be read (missing, not a regular file, no permission).
std::shared_ptr<const CompiledTemplate> LoadTemplateFile(const std::filesystem::path& file);
// The same for a file the caller has opened (`fd`, not closed here) and that the cache keeps
// under `key`: only what was opened is read, so the caller decides how it is found.
std::shared_ptr<const CompiledTemplate> LoadTemplateFile(int fd, const std::string& key);

}  // namespace portico
