/*
 * Claims a name by opening a file for it and asking for an exclusive lock without waiting.
 */
#include "platform/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "platform/file_name_encoding.h"
#include "platform/runtime_dir.h"

namespace platform {

std::optional<NamedMutex> NamedMutex::TryAcquire(std::string_view name) {
  auto path = RuntimeSubdir("mutex") / EncodeFileName(name);
  // O_CLOEXEC keeps programs started later from inheriting the descriptor, which would hold the
  // lock beyond this process.
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) throw RuntimeDirError("cannot open mutex " + path.string());
  int rc;
  do rc = ::flock(fd.Get(), LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::nullopt;
  return NamedMutex(std::move(fd));
}

}  // namespace platform
