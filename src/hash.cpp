#include "hash.h"

#include <sys/random.h>
#include <time.h>

#include <cstring>

namespace natjoin {

std::uint64_t hash_bytes(std::string_view bytes, std::uint64_t seed) {
  constexpr std::uint64_t multiplier = 0xbf58476d1ce4e5b9ULL;
  std::uint64_t h = seed ^ bytes.size();
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    h = (h ^ word) * multiplier;
    h ^= h >> 31;
  }
  if (n) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, n);
    h = (h ^ word) * multiplier;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return h;
}

namespace {

std::uint64_t draw_seed() {
  std::uint64_t seed = 0;
  if (::getrandom(&seed, sizeof seed, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof seed))
    return seed;
  // No randomness to be had yet: the clock and where the stack lies.
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  seed = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 32);
  return hash_bytes(std::string_view(reinterpret_cast<const char*>(&seed), sizeof seed),
                    reinterpret_cast<std::uintptr_t>(&seed));
}

}  // namespace

std::uint64_t run_seed() {
  static const std::uint64_t seed = draw_seed();
  return seed;
}

}  // namespace natjoin
