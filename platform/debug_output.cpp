#include "platform/debug_output.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace platform {

bool DebugOutputEnabled() { return std::getenv("PORTICO_DEBUG") != nullptr; }

void DebugOutput(std::string_view line) {
  if (!DebugOutputEnabled()) return;
  // One write per line, so lines of concurrent threads do not interleave.
  std::string text(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace platform
