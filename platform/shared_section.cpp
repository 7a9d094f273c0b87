/*
 * Wraps a memfd and its mapping in one movable owner. Create makes a section, sizes it and maps it
 * for writing; MapReadOnly takes over an existing descriptor and checks it before mapping. Unmap
 * releases the mapping and fd_ the descriptor, and a null data_ marks an object without a mapping.
 */
#include "platform/shared_section.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace platform {

SharedSection SharedSection::Create(size_t size) {
  if (size == 0) throw SharedSectionError("shared section of size 0");
  UniqueFd fd(::memfd_create("telarion-section", MFD_CLOEXEC));
  if (!fd) throw SharedSectionError(std::string("memfd_create: ") + std::strerror(errno));
  // A new memfd has length 0, so it must grow before use; touching a page past the end of the file
  // raises SIGBUS.
  if (::ftruncate(fd.Get(), static_cast<off_t>(size)) != 0)
    throw SharedSectionError(std::string("ftruncate: ") + std::strerror(errno));
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.Get(), 0);
  if (p == MAP_FAILED) throw SharedSectionError(std::string("mmap: ") + std::strerror(errno));
  return SharedSection(std::move(fd), p, size);
}

SharedSection SharedSection::MapReadOnly(UniqueFd fd, size_t size) {
  struct stat st {};
  // mmap accepts a length past the end of the file, so the sizes are compared here, before a read
  // could fault. A larger section passes and is mapped only up to `size`.
  if (!fd || size == 0 || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) < size)
    throw SharedSectionError("received descriptor is no shared section of " + std::to_string(size) + " bytes");
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd.Get(), 0);
  if (p == MAP_FAILED) throw SharedSectionError(std::string("mmap: ") + std::strerror(errno));
  return SharedSection(std::move(fd), p, size);
}

SharedSection::SharedSection(SharedSection&& o) noexcept
    : fd_(std::move(o.fd_)), data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}

SharedSection& SharedSection::operator=(SharedSection&& o) noexcept {
  if (this != &o) {
    // Release the old mapping while size_ still holds its length, which munmap needs.
    Unmap();
    fd_ = std::move(o.fd_);
    data_ = std::exchange(o.data_, nullptr);
    size_ = std::exchange(o.size_, 0);
  }
  return *this;
}

SharedSection::~SharedSection() { Unmap(); }

void SharedSection::Unmap() {
  if (data_) ::munmap(data_, size_);
  data_ = nullptr;
}

}  // namespace platform
