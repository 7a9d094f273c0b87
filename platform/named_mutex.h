#pragma once
// A session-wide named mutex: an exclusive flock on <runtime>/mutex/<NAME>. The system drops
// the lock when its holder exits, however it ends, so a crashed first instance never blocks
// the next start.

#include <optional>
#include <string_view>

#include "platform/unique_fd.h"

namespace platform {

class NamedMutex {
 public:
  // Takes the mutex if nobody holds it; nullopt when another holder has it.
  // Throws RuntimeDirError when the runtime folder is unusable.
  static std::optional<NamedMutex> TryAcquire(std::string_view name);

  NamedMutex(NamedMutex&&) = default;
  NamedMutex& operator=(NamedMutex&&) = default;
  ~NamedMutex() = default;  // closing the descriptor releases the lock

 private:
  explicit NamedMutex(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace platform
