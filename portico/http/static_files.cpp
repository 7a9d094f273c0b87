/*
 * Supplies what is needed to send a file: its content type from the extension, the byte ranges a
 * Range header asks for, and the contents of smaller files from memory. The cache takes a
 * descriptor and stat data from its caller and hands out shared, read-only contents.
 */
#include "portico/http/static_files.h"

#include <unistd.h>

#include <charconv>

#include "portico/pages/query_values.h"

namespace portico {

std::string_view ContentTypeFor(std::string_view path) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {"htm", "text/html"},
      {"html", "text/html"},
      {"gif", "image/gif"},
      {"bmp", "image/bmp"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"tif", "image/tiff"},
      {"tiff", "image/tiff"},
      {"txt", "text/plain"},
      {"css", "text/css"},
      {"wav", "audio/x-wav"},
      {"ico", "image/x-icon"},
      {"wml", "text/vnd.wap.wml"},
      {"wbmp", "image/vnd.wap.wbmp"},
      {"wmlc", "application/vnd.wap.wmlc"},
      {"wmlscript", "text/vnd.wap.wmlscript"},
      {"wmlscriptc", "application/vnd.wap.wmlscriptc"},
      {"pdf", "application/pdf"},
  };
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  // A dot in a folder name starts no extension: "/v1.2/readme" gets the fallback type.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    std::string_view ext = path.substr(dot + 1);
    for (const auto& [e, type] : kTypes)
      if (EqualsNoCase(e, ext)) return type;
  }
  return "application/binary";
}

namespace {

// Succeeds only if the entire text is decimal digits that fit 64 bits; a sign, trailing characters
// or overflow fail.
bool ParseNumber(std::string_view text, uint64_t& value) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  return ec == std::errc() && end == text.data() + text.size();
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// Fills inclusive first and last offsets in the order requested, without merging overlaps. One
// malformed range discards them all and gives Whole; Unsatisfiable means the ranges were well
// formed but none covers a byte of the file.
RangeRequest ParseRanges(std::string_view header, uint64_t size, std::vector<ByteRange>& ranges) {
  ranges.clear();
  header = Trim(header);
  if (header.size() < 6 || !EqualsNoCase(header.substr(0, 6), "bytes=")) return RangeRequest::Whole;
  std::string_view set = header.substr(6);
  size_t count = 0;
  bool any = false;
  while (true) {
    size_t comma = set.find(',');
    std::string_view rangeText = Trim(set.substr(0, comma));
    if (!rangeText.empty()) {
      // Empty list items, as in "0-1,,5-6", are skipped and do not count towards the limit.
      if (++count > kMaxRanges) {
        ranges.clear();
        return RangeRequest::Whole;
      }
      size_t dash = rangeText.find('-');
      if (dash == std::string_view::npos) {
        ranges.clear();
        return RangeRequest::Whole;
      }
      std::string_view a = Trim(rangeText.substr(0, dash)), b = Trim(rangeText.substr(dash + 1));
      uint64_t first = 0, last = 0;
      if (a.empty()) {  // suffix: the last b bytes
        if (!ParseNumber(b, last)) {
          ranges.clear();
          return RangeRequest::Whole;
        }
        any = true;
        // With size 1000, "-200" gives 800 to 999 and "-5000" gives 0 to 999; "-0" is well formed
        // but adds nothing.
        if (last > 0 && size > 0) ranges.push_back({size - std::min(last, size), size - 1});
      } else {
        if (!ParseNumber(a, first) || (!b.empty() && (!ParseNumber(b, last) || last < first))) {
          ranges.clear();
          return RangeRequest::Whole;
        }
        any = true;
        // With size 1000, "900-2000" becomes 900 to 999, while "1000-" adds nothing. As first is
        // below size, size - 1 cannot wrap.
        if (first < size) ranges.push_back({first, b.empty() ? size - 1 : std::min(last, size - 1)});
      }
    }
    if (comma == std::string_view::npos) break;
    set.remove_prefix(comma + 1);
  }
  if (!any) return RangeRequest::Whole;
  return ranges.empty() ? RangeRequest::Unsatisfiable : RangeRequest::Satisfiable;
}

// Returns null for a file over the size limit or one that cannot be read in full. The descriptor
// stays open and its file position unchanged.
std::shared_ptr<const std::string> FileCache::Get(const std::string& path, int fd, const struct stat& st) {
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const int64_t mtimeNs = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  auto it = entries_.find(path);
  if (it != entries_.end()) {
    const Entry& e = it->second;
    // A replaced or rewritten file shows up as a different device, inode, size or modification
    // time, and is then read anew.
    if (e.device == st.st_dev && e.inode == st.st_ino && e.size == size && e.mtimeNs == mtimeNs) return e.data;
    // The stale entry and its size go together, so the total stays right even if the read below
    // fails.
    total_ -= it->second.size;
    entries_.erase(it);
  }
  if (size > kMaxFileBytes) return nullptr;
  auto data = std::make_shared<std::string>(size, '\0');
  uint64_t done = 0;
  while (done < size) {
    ssize_t n = pread(fd, data->data() + done, size - done, static_cast<off_t>(done));
    if (n <= 0) return nullptr;  // changed under us or unreadable: not cached, not served short
    done += static_cast<uint64_t>(n);
  }
  // Makes room by dropping everything; contents already handed out live on through their shared
  // pointers.
  if (total_ + size > kMaxTotalBytes) Clear();
  entries_.emplace(path, Entry{st.st_dev, st.st_ino, size, mtimeNs, data});
  total_ += size;
  return data;
}

void FileCache::Clear() {
  entries_.clear();
  total_ = 0;
}

}  // namespace portico
