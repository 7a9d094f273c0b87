/*
 * Turns the command line into a checked set of options and settles which fixture and state folders
 * a run uses. ParseOptions first reads the arguments, then picks the fixture folder, and only then
 * the state folder, whose default is named after it. RememberFixtures writes the one-line file
 * that a later ParseOptions may fall back on.
 */
#include "viewer-sim/sim_options.h"

#include <cstdlib>
#include <fstream>

#include "platform/atomic_file.h"
#include "platform/runtime_dir.h"

namespace sim {

namespace fs = std::filesystem;

namespace {

fs::path MemoryFile() { return platform::RuntimeSubdir("sim-state") / "last-fixtures"; }

// A missing file and an empty first line both count as nothing remembered.
std::optional<fs::path> RememberedFixtures() {
  std::ifstream in(MemoryFile());
  std::string line;
  if (in && std::getline(in, line) && !line.empty()) return fs::path(line);
  return std::nullopt;
}

// The error_code form does not throw, so a path that cannot be examined simply counts as no
// folder.
bool IsDir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

}  // namespace

std::string UsageText() {
  return "usage: telarion-sim [--fixtures DIR] [--state DIR] [--plugin FILE|DIR]... [--plugins DIR]... [--fast] [-c] [-killstartupscreen] [-m]\n";
}

SimOptions ParseOptions(const std::vector<std::string>& args, const fs::path& executable) {
  SimOptions o;
  std::optional<fs::path> fixtures, state;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Moves i on to the value, so the loop does not read it as an option. For "--state", "/tmp/a",
    // "--fast", the call at i = 0 returns "/tmp/a" and the loop goes on at 2.
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size() || args[i + 1].empty()) throw UsageError(a + " needs a value");
      return args[++i];
    };
    if (a == "--fixtures") fixtures = value();
    else if (a == "--state") state = value();
    else if (a == "--plugin" || a == "--plugins") o.plugins.emplace_back(value());
    else if (a == "--fast") o.fast = true;
    else if (a == "--help" || a == "-h") o.help = true;
    else if (a == "-c" || a == "-killstartupscreen" || a == "-m") continue;
    else throw UsageError("unknown argument: " + a);
  }
  // Help returns before any folder is looked up or created, so it works without fixtures.
  if (o.help) return o;
  if (!fixtures) {
    // A folder named by the environment is not tested here: a wrong one fails below instead of
    // silently giving way to the next choice. A remembered folder that has since gone is passed
    // over.
    if (const char* env = std::getenv("TELARION_SIM_FIXTURES"); env && *env) fixtures = fs::path(env);
    else if (auto remembered = RememberedFixtures(); remembered && IsDir(*remembered)) fixtures = remembered;
    else if (IsDir(executable.parent_path() / "fixtures" / "sample")) fixtures = executable.parent_path() / "fixtures" / "sample";
    else fixtures = fs::path(TELARION_SOURCE_DIR) / "viewer-sim" / "fixtures" / "sample";
  }
  if (!IsDir(*fixtures)) throw UsageError("fixture folder not found: " + fixtures->string());
  // Resolves links and drops a trailing slash, so "/data/sample/" still yields "sample" as the
  // name of the default state folder.
  o.fixtures = fs::canonical(*fixtures);
  o.state = state ? fs::absolute(*state) : platform::RuntimeSubdir("sim-state") / o.fixtures.filename();
  std::error_code ec;
  // The error code is ignored because the folder test that follows decides.
  fs::create_directories(o.state, ec);
  if (!IsDir(o.state)) throw UsageError("cannot create the state folder " + o.state.string());
  // Writing into the fixtures would change the next run's starting point.
  if (fs::equivalent(o.state, o.fixtures, ec)) throw UsageError("the state folder must not be the fixture folder");
  return o;
}

void RememberFixtures(const fs::path& fixtures) {
  platform::WriteFileAtomically(MemoryFile(), fixtures.string() + "\n");
}

}  // namespace sim
