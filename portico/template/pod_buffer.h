#pragma once
// A growable array of plain records whose appends stay inline: filling a page appends a
// few records per block instance, thousands of times, and the standard vector sends each
// zero-filled extension through an out-of-line call.

#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

namespace portico {

template <class T>
class PodBuffer {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  PodBuffer() = default;
  PodBuffer(PodBuffer&& o) noexcept : data_(o.data_), size_(o.size_), capacity_(o.capacity_) {
    o.data_ = nullptr;
    o.size_ = o.capacity_ = 0;
  }
  PodBuffer& operator=(PodBuffer&& o) noexcept {
    if (this != &o) {
      std::free(data_);
      data_ = o.data_;
      size_ = o.size_;
      capacity_ = o.capacity_;
      o.data_ = nullptr;
      o.size_ = o.capacity_ = 0;
    }
    return *this;
  }
  ~PodBuffer() { std::free(data_); }

  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  const T* data() const { return data_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  void clear() { size_ = 0; }

  void push_back(const T& value) {
    if (size_ == capacity_) Reserve(size_ + 1);
    data_[size_++] = value;
  }
  // Appends n all-zero records.
  void AppendZeroed(size_t n) {
    if (n == 0) return;
    if (capacity_ - size_ < n) Reserve(size_ + n);
    std::memset(static_cast<void*>(data_ + size_), 0, n * sizeof(T));
    size_ += n;
  }

 private:
  void Reserve(size_t needed) {
    size_t capacity = capacity_ ? capacity_ * 2 : 256;
    while (capacity < needed) capacity *= 2;
    if (capacity > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    T* grown = static_cast<T*>(std::realloc(static_cast<void*>(data_), capacity * sizeof(T)));
    if (!grown) throw std::bad_alloc();
    data_ = grown;
    capacity_ = capacity;
  }

  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace portico
