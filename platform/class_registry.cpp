/*
 * Reads and writes the program registered for a class as one key in a per-user INI file, which is
 * opened anew on each call.
 */
#include "platform/class_registry.h"

#include "platform/ini_file.h"
#include "platform/user_folders.h"

namespace platform {

namespace {
constexpr std::string_view kServerKey = "LocalServer32";
}

std::filesystem::path ClassRegistryFile() { return UserConfigDir() / "telarion" / "classes.ini"; }

std::string ReadClassServer(std::string_view classId) {
  return IniFile(ClassRegistryFile()).ReadString(classId, kServerKey, "");
}

void WriteClassServer(std::string_view classId, std::string_view programFile) {
  std::filesystem::path file = ClassRegistryFile();
  std::error_code ec;
  // The folder may be absent at the first registration; `ec` keeps a failure from throwing here.
  std::filesystem::create_directories(file.parent_path(), ec);
  IniFile ini(file);
  ini.WriteString(classId, kServerKey, programFile);
  ini.Save();
}

}  // namespace platform
