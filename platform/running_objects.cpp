/*
 * Keeps a table of running objects as small files, one per encoded display name, each holding the
 * socket path its owner answers on. Registering writes the file through the atomic writer; lookups
 * and listings read it back and try a connection through LiveTarget, so an entry counts only while
 * something accepts there. Both kinds of search may therefore delete stale entries as they go.
 */
#include "platform/running_objects.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include "platform/atomic_file.h"
#include "platform/file_name_encoding.h"
#include "platform/runtime_dir.h"
#include "platform/unix_socket.h"

namespace platform {

namespace {

constexpr auto kProbeTimeout = std::chrono::milliseconds(500);

std::optional<std::filesystem::path> LiveTarget(const std::filesystem::path& entry) {
  std::ifstream in(entry, std::ios::binary);
  if (!in) return std::nullopt;
  std::string target((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (target.empty()) return std::nullopt;
  // Owns the probe connection, which closes on return; only the path is handed out.
  UniqueFd fd;
  switch (ConnectUnix(target, kProbeTimeout, fd)) {
    case ConnectResult::Connected:
      return std::filesystem::path(target);
    // A time-out or other failure leaves the file alone, since a busy owner may answer the next
    // time.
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
  WriteFileAtomically(RuntimeSubdir("rot") / EncodeFileName(displayName), socketPath.string());
}

void RevokeRunningObject(std::string_view displayName) {
  std::error_code ec;
  // The error_code overload keeps a missing entry from throwing, but RuntimeSubdir can still
  // throw, which is why the destructor below catches.
  std::filesystem::remove(RuntimeSubdir("rot") / EncodeFileName(displayName), ec);
}

std::optional<std::filesystem::path> LookupRunningObject(std::string_view displayName) {
  return LiveTarget(RuntimeSubdir("rot") / EncodeFileName(displayName));
}

std::vector<std::string> RunningObjectNames() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(RuntimeSubdir("rot"), ec)) {
    std::string file = entry.path().filename().string();
    if (file.empty() || file.front() == '.') continue;  // temporaries of the atomic writer
    auto name = DecodeFileName(file);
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
