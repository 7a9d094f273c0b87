/*
 * Writes the new contents to a hidden temporary file beside the target and moves it into place
 * with a rename. Permissions, data and sync are finished before the rename, so the target's name
 * does not point at a half-written file. Each failing step up to the rename ends in `Fail`, with
 * the temporary file removed once it exists.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace platform {

namespace {

[[noreturn]] void Fail(const std::filesystem::path& path, int err) {
  throw FileWriteError("cannot write " + path.string() + ": " + std::strerror(err));
}

mode_t CurrentUmask() {
  // umask can be read just by setting it, so the old value is put back at once.
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

void WriteFileAtomically(const std::filesystem::path& path, std::string_view contents) {
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  std::string tmpName = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  int fd = ::mkstemp(tmpName.data());
  if (fd < 0) Fail(path, errno);

  auto abandon = [&](int err) {
    ::close(fd);
    ::unlink(tmpName.c_str());
    Fail(path, err);
  };

  struct stat old {};
  // mkstemp creates the file as 0600, so the mode is set explicitly; umask 022 gives a new file
  // 0644.
  mode_t mode = (::stat(path.c_str(), &old) == 0) ? (old.st_mode & 07777) : (0666 & ~CurrentUmask());
  if (::fchmod(fd, mode) != 0) abandon(errno);
  if (!WriteAll(fd, contents)) abandon(errno);
  if (::fsync(fd) != 0) abandon(errno);
  if (::close(fd) != 0) {
    // Saved first because unlink may overwrite errno.
    int err = errno;
    ::unlink(tmpName.c_str());
    Fail(path, err);
  }
  if (::rename(tmpName.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmpName.c_str());
    Fail(path, err);
  }
  // Make the rename itself durable; a failure here no longer endangers either version.
  int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
}

}  // namespace platform
