#include "platform/running_objects.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "platform/atomic_file.h"
#include "platform/runtime_dir.h"
#include "platform/unix_socket.h"

namespace platform {

namespace {

constexpr auto kProbeTimeout = std::chrono::milliseconds(500);

// Display names may hold any character; file names get the safe ones as they are and the
// rest as %XX, so no name can point outside the table or hide as a dot file.
std::string EncodeName(std::string_view name) {
  std::string out;
  for (unsigned char c : name) {
    bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '!' || c == '{' ||
                c == '}' || c == '-' || c == '_' || (c == '.' && !out.empty());
    if (safe) {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out.empty() ? "%" : out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::string> DecodeName(std::string_view file) {
  if (file == "%") return std::string();
  std::string out;
  for (size_t i = 0; i < file.size(); ++i) {
    if (file[i] != '%') {
      out += file[i];
      continue;
    }
    if (i + 2 >= file.size()) return std::nullopt;
    int hi = HexDigit(file[i + 1]), lo = HexDigit(file[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::optional<std::filesystem::path> LiveTarget(const std::filesystem::path& entry) {
  std::ifstream in(entry, std::ios::binary);
  if (!in) return std::nullopt;
  std::string target((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (target.empty()) return std::nullopt;
  UniqueFd fd;
  switch (ConnectUnix(target, kProbeTimeout, fd)) {
    case ConnectResult::Connected:
      return std::filesystem::path(target);
    case ConnectResult::NoListener:
      ::unlink(entry.c_str());
      return std::nullopt;
    case ConnectResult::Failed:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

void RegisterRunningObject(std::string_view displayName, const std::filesystem::path& socketPath) {
  WriteFileAtomically(RuntimeSubdir("rot") / EncodeName(displayName), socketPath.string());
}

void RevokeRunningObject(std::string_view displayName) {
  std::error_code ec;
  std::filesystem::remove(RuntimeSubdir("rot") / EncodeName(displayName), ec);
}

std::optional<std::filesystem::path> LookupRunningObject(std::string_view displayName) {
  return LiveTarget(RuntimeSubdir("rot") / EncodeName(displayName));
}

std::vector<std::string> RunningObjectNames() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(RuntimeSubdir("rot"), ec)) {
    std::string file = entry.path().filename().string();
    if (file.empty() || file.front() == '.') continue;  // temporaries of the atomic writer
    auto name = DecodeName(file);
    if (name && LiveTarget(entry.path())) names.push_back(*name);
  }
  return names;
}

RunningObjectRegistration::RunningObjectRegistration(std::string displayName, const std::filesystem::path& socketPath)
    : displayName_(std::move(displayName)) {
  RegisterRunningObject(displayName_, socketPath);
}

RunningObjectRegistration::~RunningObjectRegistration() {
  try {
    RevokeRunningObject(displayName_);
  } catch (...) {
    // The runtime folder vanished; nothing left to revoke.
  }
}

}  // namespace platform
