#include "big_array.h"

#include <mutex>

namespace natjoin::pages {

#ifndef NATJOIN_HEAP_PAGES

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

KeptPages& kept_pages() {
  static KeptPages kept;
  return kept;
}

}  // namespace

void* take_kept(std::size_t bytes) { return kept_pages().take(bytes); }
bool keep(void* p, std::size_t bytes) { return kept_pages().keep(p, bytes); }

#endif

}  // namespace natjoin::pages
