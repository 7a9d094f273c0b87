/*
 * Tells whether the viewer runs by looking for its class id among the live running-object names,
 * and passes program lookup and starting on to the class registry and process helpers.
 */
#include "platform/viewer_presence.h"

#include "platform/class_registry.h"
#include "platform/process_start.h"
#include "platform/running_objects.h"

namespace platform {

std::string BracedPart(std::string_view displayName) {
  size_t open = displayName.find('{');
  if (open == std::string_view::npos) return {};
  size_t close = displayName.find('}', open);
  if (close == std::string_view::npos) return {};
  // Both braces are kept: "!{AB}" has them at 1 and 4, so 4 characters, "{AB}", are taken.
  return std::string(displayName.substr(open, close - open + 1));
}

// The comparison is exact, so classId needs its braces and the same letter case as the entry.
bool ViewerIsRunning(std::string_view classId) {
  try {
    for (const std::string& name : RunningObjectNames())
      if (BracedPart(name) == classId) return true;
  } catch (const std::exception&) {
    // An unusable runtime folder: nothing can be running in it.
  }
  return false;
}

std::string ViewerProgramFile(std::string_view classId) { return ReadClassServer(std::string(classId)); }

bool StartProgram(const std::string& programFile, std::string_view argumentText) {
  return StartDetached(programFile, SplitArguments(argumentText));
}

}  // namespace platform
