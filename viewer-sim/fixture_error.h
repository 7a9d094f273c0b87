#pragma once
// A fixture or state file the viewer cannot use. The message names the file and, where it
// is known, the line, so that whoever wrote the file can mend it.

#include <filesystem>
#include <stdexcept>
#include <string>

namespace sim {

struct FixtureError : std::runtime_error {
  FixtureError(const std::filesystem::path& file, int line, const std::string& what)
      : std::runtime_error(file.string() + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + what),
        file(file),
        line(line) {}
  std::filesystem::path file;
  int line;
};

}  // namespace sim
