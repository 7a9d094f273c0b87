#pragma once
// A fixture or state file the viewer cannot use. The message names the file and, where it
// is known, the line, so that whoever wrote the file can mend it.

#include <filesystem>
#include <stdexcept>
#include <string>

namespace sim {

struct FixtureError : std::runtime_error {
  FixtureError(const std::filesystem::path& file, int line, const std::string& what)
      : std::runtime_error(Describe(file, line, what)), file(file), line(line) {}
  std::filesystem::path file;
  int line;

 private:
  static std::string Describe(const std::filesystem::path& file, int line, const std::string& what) {
    std::string out = file.string();
    if (line > 0) out.append(":").append(std::to_string(line));
    out.append(": ").append(what);
    return out;
  }
};

}  // namespace sim
