#pragma once
// The running-object table: a process that serves an object registers it under a display
// name ("!{CLSID}") with the path of the Unix socket it answers on; others look it up there.
// Entries are files in <runtime>/rot/. An entry whose socket no longer answers (its owner
// died) counts as absent and is removed when found.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

void RegisterRunningObject(std::string_view displayName, const std::filesystem::path& socketPath);
void RevokeRunningObject(std::string_view displayName);
std::optional<std::filesystem::path> LookupRunningObject(std::string_view displayName);
// Display names of the live entries.
std::vector<std::string> RunningObjectNames();

// Registers on construction and revokes on destruction.
class RunningObjectRegistration {
 public:
  RunningObjectRegistration(std::string displayName, const std::filesystem::path& socketPath);
  ~RunningObjectRegistration();
  RunningObjectRegistration(const RunningObjectRegistration&) = delete;
  RunningObjectRegistration& operator=(const RunningObjectRegistration&) = delete;

 private:
  std::string displayName_;
};

}  // namespace platform
