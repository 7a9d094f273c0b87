#pragma once
// The viewer's command line and the folders it settles on.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct SimOptions {
  std::filesystem::path fixtures;
  std::filesystem::path state;
  std::vector<std::filesystem::path> plugins;
  bool fast = false;  // deliver stream packets as fast as possible, not paced by the PCR
  bool help = false;
};

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Accepts --fixtures DIR, --state DIR, --plugin FILE|DIR and --plugins DIR (repeatable),
// --fast, --help, and the
// start-up switches -c, -killstartupscreen and -m (which change nothing here).
// Without --fixtures the folder is, in this order: $TELARION_SIM_FIXTURES, the folder the
// last start in this session used, fixtures/sample beside the executable, the sample
// folder of the source tree. Without --state: <runtime>/sim-state/<fixture folder name>.
// Throws UsageError.
SimOptions ParseOptions(const std::vector<std::string>& args, const std::filesystem::path& executable);

// Notes the fixture folder for later starts without --fixtures.
void RememberFixtures(const std::filesystem::path& fixtures);

std::string UsageText();

}  // namespace sim
