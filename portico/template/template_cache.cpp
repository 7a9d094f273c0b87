/*
 * Turns template files into shared, immutable parses and remembers them in one process-wide map. A
 * lookup by path first compares a stat result with the stored version; on a mismatch it opens the
 * file and hands the descriptor to the other overload, which compares again with fstat, then
 * reads, splits, parses and stores. The mutex guards the map alone and is not held during reading
 * and parsing, so two threads may parse the same file at once, and the later store replaces the
 * earlier one.
 */
#include "portico/template/template_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <unordered_map>

#include "portico/template/compiled_template.h"
#include "portico/template/page_template.h"

namespace portico {
namespace {

struct FileVersion {
  dev_t Device;
  ino_t Inode;
  off_t Size;
  timespec Modified;

  bool operator==(const FileVersion& o) const {
    return Device == o.Device && Inode == o.Inode && Size == o.Size && Modified.tv_sec == o.Modified.tv_sec &&
           Modified.tv_nsec == o.Modified.tv_nsec;
  }
};

// Holding the parse by shared pointer lets an entry be replaced, or the whole map cleared, while
// callers still use the old parse.
struct CacheEntry {
  FileVersion Version;
  std::shared_ptr<const CompiledTemplate> Parsed;
};

// A web root holds a bounded set of templates; the cap only guards against unbounded paths.
constexpr size_t kMaxEntries = 1024;

std::mutex cacheMutex;
std::unordered_map<std::string, CacheEntry>& Cache() {
  static std::unordered_map<std::string, CacheEntry> cache;
  return cache;
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The size hint merely reserves memory; reading goes on until read returns 0, so a file that grew
// or shrank since fstat is still read to its end. On failure `out` may hold a partial read.
bool ReadAll(int fd, off_t sizeHint, std::string& out) {
  out.clear();
  out.reserve(static_cast<size_t>(sizeHint) + 1);
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out.append(buffer, static_cast<size_t>(n));
  }
}

// A parser that only parses: the template object's parse, run apart from any request.
class StandaloneParser : public TemplateParser {
 public:
  std::shared_ptr<const CompiledTemplate> Parse(std::vector<std::string> lines) {
    Reset();
    BlockContents.Set("_ROOT", std::make_unique<StringHash>());
    ParseBlock(lines, "_ROOT", 0, 0, 0);
    auto compiled = Compile();
    // The lines move in after ParseBlock has finished with them. Casting const away is legal
    // because Compile creates the object as non-const, and no other thread holds it yet.
    std::const_pointer_cast<CompiledTemplate>(compiled)->SourceLines = std::move(lines);
    return compiled;
  }
};

}  // namespace

std::vector<std::string> SplitTemplateLines(std::string_view contents) {
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < contents.size()) {
    size_t end = i;
    while (end < contents.size() && contents[end] != '\r' && contents[end] != '\n') ++end;
    lines.emplace_back(contents.substr(i, end - i));
    i = end;
    // Taking an optional CR and then an optional LF makes CR LF one break: "a\r\n\nb\n" gives "a",
    // "" and "b".
    if (i < contents.size() && contents[i] == '\r') ++i;
    if (i < contents.size() && contents[i] == '\n') ++i;
  }
  return lines;
}

std::shared_ptr<const CompiledTemplate> ParseTemplate(std::vector<std::string> lines) {
  StandaloneParser parser;
  return parser.Parse(std::move(lines));
}

std::shared_ptr<const CompiledTemplate> LoadTemplateFile(const std::filesystem::path& file) {
  const std::string& key = file.native();
  // An unchanged file costs one stat.
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  {
    std::lock_guard lock(cacheMutex);
    auto it = Cache().find(key);
    if (it != Cache().end() && it->second.Version == FileVersion{st.st_dev, st.st_ino, st.st_size, st.st_mtim})
      return it->second.Parsed;
  }
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return nullptr;
  return LoadTemplateFile(fd.get(), key);
}

std::shared_ptr<const CompiledTemplate> LoadTemplateFile(int fd, const std::string& key) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  // The version of the file as opened stands for what is read: a write during the read
  // changes the modification time again, so the next load parses once more.
  FileVersion version{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
  {
    std::lock_guard lock(cacheMutex);
    auto it = Cache().find(key);
    if (it != Cache().end() && it->second.Version == version) return it->second.Parsed;
  }
  std::string contents;
  if (!ReadAll(fd, st.st_size, contents)) return nullptr;
  auto parsed = ParseTemplate(SplitTemplateLines(contents));
  std::lock_guard lock(cacheMutex);
  auto& cache = Cache();
  // A full map is emptied at once instead of evicting single entries. Replacing a key already
  // present adds nothing, so it skips the clearing.
  if (cache.size() >= kMaxEntries && !cache.count(key)) cache.clear();
  cache[key] = CacheEntry{version, parsed};
  return parsed;
}

}  // namespace portico
