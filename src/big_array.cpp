#include "big_array.h"

#include <mutex>

namespace natjoin::pages {

namespace {

// The kept arrays: few enough to be looked through under one lock, which an
// array's mapping or freeing takes once.
class KeptPages {
 public:
  void* take(std::size_t bytes) {
    const std::lock_guard<std::mutex> hold(lock_);
    for (std::size_t k = count_; k-- > 0;) {
      if (kept_[k].bytes != bytes) continue;
      void* p = kept_[k].at;
      kept_[k] = kept_[--count_];
      held_ -= bytes;
      return p;
    }
    return nullptr;
  }
  bool keep(void* p, std::size_t bytes) {
    const std::lock_guard<std::mutex> hold(lock_);
    if (count_ == most || held_ + bytes > most_bytes) return false;
    kept_[count_++] = {p, bytes};
    held_ += bytes;
    return true;
  }

 private:
  static constexpr std::size_t most = 64;
  static constexpr std::size_t most_bytes = std::size_t{8} << 20;
  struct Kept {
    void* at;
    std::size_t bytes;
  };
  std::mutex lock_;
  Kept kept_[most] = {};
  std::size_t count_ = 0, held_ = 0;
};

// The huge pages that arrays are carved from: the rest of the last one.
class CarvedPages {
 public:
  void* carve(std::size_t size) {
    const std::lock_guard<std::mutex> hold(lock_);
    if (left_ < size) {
      next_ = static_cast<char*>(MappedPages::map_huge_pages(huge));
      left_ = huge;
    }
    char* const p = next_;
    next_ += size;
    left_ -= size;
    return p;
  }

 private:
  std::mutex lock_;
  char* next_ = nullptr;
  std::size_t left_ = 0;
};

KeptPages& kept_pages() {
  static KeptPages kept;
  return kept;
}

}  // namespace

void* take_kept(std::size_t bytes) { return kept_pages().take(bytes); }
bool keep(void* p, std::size_t bytes) { return kept_pages().keep(p, bytes); }

void* carve(std::size_t size) {
  static CarvedPages carved;
  return carved.carve(size);
}

}  // namespace natjoin::pages
