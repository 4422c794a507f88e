// Large zero-filled arrays straight from the kernel, on huge pages where it
// has them: no start-up cost for memory the input does not use, and few page
// faults and TLB misses for memory it does.
#pragma once

#include <sys/mman.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "copy.h"
#include "sanitized.h"

namespace natjoin {

// Memory for BigArray, in one of two ways. MappedPages: page faults cost
// far more than zeroing, so an array of 1 MiB or more is mapped on 2 MiB-
// aligned huge pages, one fault each, and smaller ones are carved one after
// another from huge pages they share. HeapPages, for the sanitizer builds:
// every array from the heap, so that AddressSanitizer sees its bounds, and
// so that ThreadSanitizer, which does not follow mremap, does not keep what
// it knows of an array's accesses where the array was. ArrayPages, below
// them, is the one this build uses.
namespace pages {

inline constexpr std::size_t huge = std::size_t{2} << 20;
// From this many bytes on, an array is on huge pages: the fault of a huge
// page costs less than the faults of half of it on small pages (2.3 to 3 ms
// against 256 of 11 to 13 us, measured on these machines).
inline constexpr std::size_t least_huge = huge / 2;
inline constexpr std::size_t small = std::size_t{64} << 10;  // below this: the heap

inline constexpr std::size_t page = 4096;

// SIZE zero bytes, whole small pages, carved after those carved before from
// huge pages that the arrays share: one fault for 2 MiB of arrays.
void* carve(std::size_t size);

// Carved arrays that were freed, kept for the next array of their size:
// unmapping one splits its huge page and costs a flush of the TLB of every
// CPU the run's threads are on, and a fresh one its page faults, far more
// than zeroing the kept bytes again. A few MiB are kept at most.
// take_kept() gives one of BYTES bytes, not zeroed, or null; keep() takes
// P, of BYTES bytes, unless the store is full.
void* take_kept(std::size_t bytes);
bool keep(void* p, std::size_t bytes);

// Every array from the heap, zeroed by calloc; growing is a realloc.
struct HeapPages {
  static void* map(std::size_t bytes) {
    void* p = std::calloc(bytes ? bytes : 1, 1);
    if (!p) throw std::bad_alloc();
    return p;
  }
  static void unmap(void* p, std::size_t) { std::free(p); }
  static void* map_small_pages(std::size_t bytes) { return map(bytes); }
  static void unmap_small_pages(void* p, std::size_t bytes) { unmap(p, bytes); }
  static void* remap(void* p, std::size_t old, std::size_t bytes) {
    void* q = std::realloc(p, bytes ? bytes : 1);
    if (!q) throw std::bad_alloc();
    if (bytes > old) std::memset(static_cast<char*>(q) + old, 0, bytes - old);
    return q;
  }
};

// Arrays below 64 KiB from the heap, those below 1 MiB carved from shared
// huge pages (or kept ones taken again), larger ones on huge pages of their
// own; an array on small pages for the few that a run may barely touch.
struct MappedPages {
  // The bytes mapped for a request of BYTES: whole pages, huge ones from
  // least_huge on.
  static std::size_t mapped(std::size_t bytes) {
    if (bytes < small) return bytes;
    if (bytes < least_huge) return (bytes + page - 1) / page * page;
    return (bytes + huge - 1) / huge * huge;
  }

  // Maps BYTES zero bytes on pages of 4 KiB, each zeroed only when it is
  // first touched: for an array of which a run may use little.
  static void* map_small_pages(std::size_t bytes) {
    void* p = ::mmap(nullptr, bytes ? bytes : 1, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return p;
  }
  static void unmap_small_pages(void* p, std::size_t bytes) { ::munmap(p, bytes ? bytes : 1); }

  // Maps SIZE zero bytes, a multiple of huge, on 2 MiB-aligned huge pages,
  // each faulted in by its first touch.
  static void* map_huge_pages(std::size_t size) {
    if (size + huge < size) throw std::bad_alloc();
    void* raw =
        ::mmap(nullptr, size + huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    char* const start = static_cast<char*>(raw);
    char* const p = start + (huge - reinterpret_cast<std::uintptr_t>(start) % huge) % huge;
    if (p != start) ::munmap(start, static_cast<std::size_t>(p - start));
    ::munmap(p + size, static_cast<std::size_t>(start + size + huge - (p + size)));
    ::madvise(p, size, MADV_HUGEPAGE);
    return p;
  }

  // Maps MAPPED(BYTES) zero bytes, huge-page aligned when they are that
  // many. A small array comes from the heap: a fresh mapping costs a page
  // fault. One smaller than half a huge page is carved from huge pages that
  // such arrays share: a huge page of its own would hold more memory than
  // the array, and each of its small pages, even faulted in at once, costs
  // about as much as 1/40 of a huge page (10k took 0.85 of the time it took
  // with its arrays on small pages faulted in at once, chain10k 0.87, 100k
  // 0.91).
  static void* map(std::size_t bytes) {
    const std::size_t size = mapped(bytes);
    if (size < small) {
      void* p = std::calloc(size ? size : 1, 1);
      if (!p) throw std::bad_alloc();
      return p;
    }
    if (size < least_huge) {
      if (void* p = take_kept(size)) {
        std::memset(p, 0, size);
        return p;
      }
      return carve(size);
    }
    return map_huge_pages(size);
  }

  static void unmap(void* p, std::size_t bytes) {
    const std::size_t size = mapped(bytes);
    if (size < small)
      std::free(p);
    else if (size >= least_huge || !keep(p, size))
      ::munmap(p, size);
  }

  // Moves the OLD bytes at P to an array of BYTES, more than OLD, keeping
  // them: a realloc below 64 KiB, a copy below 1 MiB, and from there on a
  // move of the pages, not of the bytes.
  static void* remap(void* p, std::size_t old, std::size_t bytes) {
    if (mapped(bytes) < small) {
      void* q = std::realloc(p, bytes);
      if (!q) throw std::bad_alloc();
      std::memset(static_cast<char*>(q) + old, 0, bytes - old);
      return q;
    }
    // An array from the heap, or carved from shared huge pages, is copied:
    // moving a carved one's page tables would split the huge page, and its
    // bytes are kept for another array.
    if (mapped(old) < least_huge) {
      void* q = map(bytes);
      std::memcpy(q, p, old);
      unmap(p, old);
      return q;
    }
    // Page tables move, bytes do not.
    void* q = map(bytes);
    void* r = ::mremap(p, mapped(old), mapped(old), MREMAP_MAYMOVE | MREMAP_FIXED, q);
    if (r == MAP_FAILED) {
      unmap(q, bytes);
      throw std::bad_alloc();
    }
    return q;
  }
};

}  // namespace pages

// The memory this build's arrays come from: the heap in the sanitizer
// builds, unless NATJOIN_MAPPED_PAGES keeps the page code in them, as the
// second build of the array tests does, so that ThreadSanitizer sees the
// store of kept arrays that threads share.
#if defined(NATJOIN_SANITIZED) && !defined(NATJOIN_MAPPED_PAGES)
using ArrayPages = pages::HeapPages;
#else
using ArrayPages = pages::MappedPages;
#endif

// SIZE elements of T, all bytes zero. T must be trivially copyable.
template <class T>
class BigArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  BigArray() = default;
  explicit BigArray(std::size_t size) : size_(size) {
    if (size > most) throw std::bad_alloc();
    if (size == 0) return;
    data_ = static_cast<T*>(ArrayPages::map(bytes(size)));
  }
  // SIZE elements on small pages (map_small_pages), which cannot grow.
  static BigArray on_small_pages(std::size_t size) {
    if (size > most) throw std::bad_alloc();
    BigArray array;
    array.size_ = size;
    array.from_ = small_pages;
    array.data_ = static_cast<T*>(ArrayPages::map_small_pages(bytes(size)));
    return array;
  }
  // The SIZE elements at ROOM, which another array holds: this one never
  // frees them, and cannot grow. For the many small arrays that one array
  // holds side by side, each of which would cost a block of the heap.
  static BigArray within(T* room, std::size_t size) {
    BigArray array;
    array.size_ = size;
    array.from_ = another_array;
    array.data_ = room;
    return array;
  }
  BigArray(BigArray&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(other.size_), from_(other.from_) {
    other.size_ = 0;
    other.from_ = own_pages;
  }
  BigArray& operator=(BigArray&& other) noexcept {
    std::swap(data_, other.data_);
    const std::size_t size = size_, from = from_;
    size_ = other.size_;
    from_ = other.from_;
    other.size_ = size;
    other.from_ = from;
    return *this;
  }
  ~BigArray() {
    if (!data_) return;
    if (from_ == small_pages)
      ArrayPages::unmap_small_pages(data_, size_ * sizeof(T));
    else if (from_ == own_pages)
      ArrayPages::unmap(data_, size_ * sizeof(T));
  }

  // Grows to SIZE elements, keeping the ones there; new ones are zero. The
  // elements may move.
  void grow(std::size_t size) {
    assert(from_ == own_pages);
    if (!data_) {
      *this = BigArray(size);
      return;
    }
    if (size > most) throw std::bad_alloc();
    data_ = static_cast<T*>(ArrayPages::remap(data_, size_ * sizeof(T), bytes(size)));
    size_ = size;
  }

  T* data() { return data_; }
  const T* data() const { return data_; }
  std::size_t size() const { return size_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }

 private:
  static std::size_t bytes(std::size_t size) {
    if (size > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    return size * sizeof(T);
  }

  // Where the elements are: mapped by ArrayPages::map, by map_small_pages,
  // or held by another array.
  enum From : std::size_t { own_pages, small_pages, another_array };
  // The most elements an array holds: the size shares its word with where
  // they are, so that an array takes two words, as many small tables'
  // arrays do.
  static constexpr std::size_t most = SIZE_MAX >> 2;

  T* data_ = nullptr;
  std::size_t size_ : 62 = 0;
  std::size_t from_ : 2 = own_pages;
};

// A growing sequence of T on a BigArray: appends are amortised constant
// time. Once the array holds 1 MiB or more (on huge pages of its own),
// growing moves its pages rather than its bytes; a smaller one's bytes are
// copied (by realloc below 64 KiB), and in the sanitizer builds every array
// grows by realloc (HeapPages).
template <class T>
class BigVector {
 public:
  void push_back(const T& value) {
    if (size_ == store_.size()) store_.grow(store_.size() < 64 ? 64 : store_.size() * 2);
    store_[size_++] = value;
  }
  // Grows to SIZE elements, the new ones zero; no smaller.
  void grow_to(std::size_t size) {
    if (size <= size_) return;
    if (size > store_.size()) store_.grow(size < 2 * store_.size() ? 2 * store_.size() : size);
    size_ = size;
  }
  // Appends the N elements at FROM.
  void append(const T* from, std::size_t n) {
    const std::size_t at = size_;
    grow_to(size_ + n);
    copy_bytes(store_.data() + at, from, n * sizeof(T));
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
