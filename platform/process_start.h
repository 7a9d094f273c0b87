#pragma once
// Starting another program detached from the caller: its own session, no inherited
// descriptors (standard input and output go to /dev/null), the caller's current folder.

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Returns whether the program started. A program name without "/" is searched in PATH.
// The child is reaped by the caller in the background, so it never lingers as a zombie.
bool StartDetached(const std::string& program, const std::vector<std::string>& arguments);

// The argument text split at blanks (spaces and tabs); runs of blanks separate once.
std::vector<std::string> SplitArguments(std::string_view text);

}  // namespace platform
