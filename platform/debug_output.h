#pragma once
// Diagnostic lines for developers: written to standard error only while PORTICO_DEBUG is set,
// otherwise dropped. Callers never pass passwords or other secrets.

#include <string_view>

namespace platform {

bool DebugOutputEnabled();
void DebugOutput(std::string_view line);

}  // namespace platform
