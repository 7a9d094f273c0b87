#pragma once
// What the server needs to send a file: its content type, the byte ranges a request asks for,
// and a small memory cache of file contents.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace portico {

// By the file's extension (case-blind); "application/binary" for anything unknown.
std::string_view ContentTypeFor(std::string_view path);

struct ByteRange {
  uint64_t first = 0;
  uint64_t last = 0;  // inclusive
};

enum class RangeRequest {
  Whole,          // no usable Range header: send the whole file
  Satisfiable,    // one or more ranges, clipped to the file
  Unsatisfiable,  // 416
};

// Reads a "Range:" value against a file of `size` bytes. A value that is not a valid
// "bytes=" range set, or that asks for more than kMaxRanges ranges, is ignored (Whole).
RangeRequest ParseRanges(std::string_view header, uint64_t size, std::vector<ByteRange>& ranges);
inline constexpr size_t kMaxRanges = 16;

// Contents of small files, keyed by path and valid while the file there is the same one
// (device and inode) with its size and modification time unchanged.
class FileCache {
 public:
  static constexpr uint64_t kMaxFileBytes = 256 * 1024;
  static constexpr uint64_t kMaxTotalBytes = 16 * 1024 * 1024;

  // The contents of the file open as `fd` (whose fstat is `st`), from memory or read now.
  // Nullptr when the file is too large to keep or cannot be read.
  std::shared_ptr<const std::string> Get(const std::string& path, int fd, const struct stat& st);
  void Clear();

 private:
  struct Entry {
    dev_t device;
    ino_t inode;
    uint64_t size;
    int64_t mtimeNs;
    std::shared_ptr<const std::string> data;
  };
  std::unordered_map<std::string, Entry> entries_;
  uint64_t total_ = 0;
};

}  // namespace portico
