#pragma once
// Small helpers for the local stream sockets the stand-ins are built on.

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/unique_fd.h"

namespace platform {

struct SocketError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class ConnectResult { Connected, NoListener, Failed };

// Connects to the socket at `path` within `timeout`. NoListener: nobody listens there any
// more (missing file or refused), so the entry that named it is stale.
ConnectResult ConnectUnix(const std::filesystem::path& path, std::chrono::milliseconds timeout, UniqueFd& out);

// A listening socket bound at `path`, close-on-exec. A stale socket file there is replaced;
// one that still answers is not (SocketError).
UniqueFd ListenUnix(const std::filesystem::path& path, int backlog = 16);

// True when the peer of a connected socket runs as this process's user.
bool PeerIsSameUser(int fd);

// Waits until `fd` is readable (or writable); false on time-out. A negative timeout waits forever.
bool WaitReadable(int fd, std::chrono::milliseconds timeout);
bool WaitWritable(int fd, std::chrono::milliseconds timeout);

}  // namespace platform
