#pragma once
// Class registration: which program serves an automation class. Kept per user in
// $XDG_CONFIG_HOME/telarion/classes.ini (default ~/.config), one section per braced class id
// with the key LocalServer32 naming the program file.

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

std::filesystem::path ClassRegistryFile();

// The program file registered for the class; empty when none is.
std::string ReadClassServer(std::string_view classId);
// Throws FileWriteError naming the registry file when it cannot be written.
void WriteClassServer(std::string_view classId, std::string_view programFile);

}  // namespace platform
