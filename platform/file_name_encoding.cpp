/*
 * Converts arbitrary bytes to a file name and back; both directions ask the same predicate which
 * bytes may stand unescaped, and both judge a dot by whether any output exists yet.
 */
#include "platform/file_name_encoding.h"

namespace platform {

namespace {

bool KeptAsIs(unsigned char c, bool first) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '!' || c == '{' ||
         c == '}' || c == '-' || c == '_' || (c == '.' && !first);
}

// Lower-case digits give -1, so "%2f" is refused while "%2F" decodes to a slash.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string EncodeFileName(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // An escaped byte takes three characters, so a lone "%" is free to stand for the empty name.
  if (name.empty()) return "%";
  std::string out;
  for (unsigned char c : name) {
    if (KeptAsIs(c, out.empty())) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::optional<std::string> DecodeFileName(std::string_view file) {
  if (file == "%") return std::string();
  if (file.empty()) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < file.size(); ++i) {
    if (file[i] != '%') {
      if (!KeptAsIs(static_cast<unsigned char>(file[i]), out.empty())) return std::nullopt;
      out += file[i];
      continue;
    }
    // In "%4" i is 0 and the size 2, so the cut-off escape is refused.
    if (i + 2 >= file.size()) return std::nullopt;
    int hi = HexDigit(file[i + 1]), lo = HexDigit(file[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

}  // namespace platform
