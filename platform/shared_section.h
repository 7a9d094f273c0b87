#pragma once
// An anonymous shared-memory section (a memfd) that can be handed to another process by
// sending its descriptor with a window message (SendMessageTimeout's fd argument).

#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "platform/unique_fd.h"

namespace platform {

struct SharedSectionError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class SharedSection {
 public:
  // A new zero-filled section of `size` bytes, mapped for reading and writing.
  static SharedSection Create(size_t size);
  // Maps `size` bytes of a received section for reading; throws SharedSectionError when the
  // descriptor is no section at least that large.
  static SharedSection MapReadOnly(UniqueFd fd, size_t size);

  SharedSection(SharedSection&& o) noexcept;
  SharedSection& operator=(SharedSection&& o) noexcept;
  SharedSection(const SharedSection&) = delete;
  SharedSection& operator=(const SharedSection&) = delete;
  ~SharedSection();

  uint8_t* Data() { return data_; }
  const uint8_t* Data() const { return data_; }
  size_t Size() const { return size_; }
  int Fd() const { return fd_.Get(); }

 private:
  SharedSection(UniqueFd fd, void* data, size_t size)
      : fd_(std::move(fd)), data_(static_cast<uint8_t*>(data)), size_(size) {}
  void Unmap();

  UniqueFd fd_;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace platform
