// Large zero-filled arrays straight from the kernel, on huge pages where it
// has them: no start-up cost for memory the input does not use, and few page
// faults and TLB misses for memory it does.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace natjoin {

// SIZE elements of T, all bytes zero. T must be trivially copyable.
template <class T>
class BigArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  BigArray() = default;
  explicit BigArray(std::size_t size) : size_(size) {
    if (size == 0) return;
    const std::size_t bytes = size * sizeof(T);
    if (bytes / sizeof(T) != size) throw std::bad_alloc();
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    if (bytes >= hugepage) ::madvise(p, bytes, MADV_HUGEPAGE);
    data_ = static_cast<T*>(p);
  }

  // Grows or shrinks to SIZE elements, keeping the first ones; new ones are
  // zero. The elements may move.
  void resize(std::size_t size) {
    if (!data_ || size == 0) {
      *this = BigArray(size);
      return;
    }
    const std::size_t bytes = size * sizeof(T);
    if (bytes / sizeof(T) != size) throw std::bad_alloc();
    void* p = ::mremap(data_, size_ * sizeof(T), bytes, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) throw std::bad_alloc();
    if (bytes >= hugepage) ::madvise(p, bytes, MADV_HUGEPAGE);
    data_ = static_cast<T*>(p);
    size_ = size;
  }
  BigArray(BigArray&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  BigArray& operator=(BigArray&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    return *this;
  }
  ~BigArray() {
    if (data_) ::munmap(data_, size_ * sizeof(T));
  }

  T* data() { return data_; }
  const T* data() const { return data_; }
  std::size_t size() const { return size_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }

 private:
  static constexpr std::size_t hugepage = std::size_t{2} << 20;

  T* data_ = nullptr;
  std::size_t size_ = 0;
};

// A growing sequence of T on a BigArray: appends are amortised constant time,
// and growing moves pages rather than bytes.
template <class T>
class BigVector {
 public:
  void push_back(const T& value) {
    if (size_ == store_.size()) store_.resize(store_.size() < 1024 ? 1024 : store_.size() * 2);
    store_[size_++] = value;
  }
  void append(const T* values, std::size_t n) {
    if (n > store_.size() - size_) {
      std::size_t size = store_.size() < 1024 ? 1024 : store_.size();
      while (size - size_ < n) size *= 2;
      store_.resize(size);
    }
    std::memcpy(store_.data() + size_, values, n * sizeof(T));
    size_ += n;
  }
  T* data() { return store_.data(); }
  const T* data() const { return store_.data(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](std::size_t i) { return store_[i]; }
  const T& operator[](std::size_t i) const { return store_[i]; }

 private:
  BigArray<T> store_;
  std::size_t size_ = 0;
};

}  // namespace natjoin
