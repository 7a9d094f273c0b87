#pragma once
// Finding and starting the viewer: whether it runs (its running-object entry), which program
// file it is (its class registration), and starting a program with an argument text.

#include <string>
#include <string_view>

namespace platform {

// True when a live running-object entry carries `classId` (braced, upper case) as its braced part.
bool ViewerIsRunning(std::string_view classId);
// The program file registered for the class `classId`, as it stands; empty when none.
std::string ViewerProgramFile(std::string_view classId);
// Starts `programFile` with `argumentText` split at blanks; returns whether it started.
bool StartProgram(const std::string& programFile, std::string_view argumentText);

// The braced part of a display name: from the first "{" to the first "}" after it;
// empty when there is none.
std::string BracedPart(std::string_view displayName);

}  // namespace platform
