#pragma once
// The machine's own IPv4 addresses, for the address choices of the main window.

#include <string>
#include <vector>

namespace platform {

// Dotted addresses of the interfaces that are up, in the system's order, each once;
// loopback addresses only when asked for.
std::vector<std::string> OwnIPv4Addresses(bool includeLoopback = false);
// The machine's host name; empty when it cannot be read.
std::string OwnHostName();

}  // namespace platform
