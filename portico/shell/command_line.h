#pragma once
// The options of the `portico` executable.

#include <optional>
#include <string>
#include <vector>

namespace portico {

struct CommandLine {
  bool help = false;
  bool headless = false;
  bool activate = false;
  std::optional<std::string> port;
  std::optional<std::string> address;
  std::optional<std::string> adminUser;
  std::optional<std::string> adminPasswordFile;
  std::string error;  // set when the options cannot be used
};

CommandLine ParseCommandLine(const std::vector<std::string>& arguments);
std::string UsageText(const std::string& programName);

}  // namespace portico
