#include "hash.h"

#include <sys/random.h>
#include <time.h>

#include <cassert>
#include <cstring>

namespace natjoin {

namespace {

// The field the polynomial is evaluated in: the integers modulo 2^61 - 1.
constexpr std::uint64_t prime = (std::uint64_t{1} << 61) - 1;

// A * B modulo the prime, for A and B below it.
inline std::uint64_t multiply(std::uint64_t a, std::uint64_t b) {
  __extension__ using Wide = unsigned __int128;
  const Wide product = static_cast<Wide>(a) * b;
  const std::uint64_t sum =
      (static_cast<std::uint64_t>(product) & prime) + static_cast<std::uint64_t>(product >> 61);
  return sum >= prime ? sum - prime : sum;
}

// H * POINT + CHUNK modulo the prime, for H below it and CHUNK below 2^56.
inline std::uint64_t step(std::uint64_t h, std::uint64_t point, std::uint64_t chunk) {
  const std::uint64_t sum = multiply(h, point) + chunk;
  return sum >= prime ? sum - prime : sum;
}

}  // namespace

std::uint64_t hash_bytes(std::string_view bytes, std::uint64_t seed) {
  assert(seed < prime);
  const std::uint64_t point = seed;
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  // The coefficients: the length (far below the prime), then the bytes seven
  // at a time (the last chunk zero-filled), each below 2^56 and so below the
  // prime.
  std::uint64_t h = static_cast<std::uint64_t>(n);
  for (; n > 7; p += 7, n -= 7) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    h = step(h, point, word & 0x00ffffffffffffffULL);
  }
  if (n) h = step(h, point, short_chunk(p, n));
  // Spread over 64 bits by steps that are each one to one, so that two
  // hashes are equal exactly when the polynomials' values are.
  h *= 0x9e3779b97f4a7c15ULL;
  h ^= h >> 29;
  h *= 0xbf58476d1ce4e5b9ULL;
  h ^= h >> 32;
  return h;
}

namespace {

std::uint64_t draw_seed() {
  std::uint64_t seed = 0;
  if (::getrandom(&seed, sizeof seed, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof seed))
    return seed % prime;
  // No randomness to be had yet: the clock and where the stack lies.
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  seed = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 32);
  return hash_bytes(std::string_view(reinterpret_cast<const char*>(&seed), sizeof seed),
                    reinterpret_cast<std::uintptr_t>(&seed) % prime) %
         prime;
}

}  // namespace

std::uint64_t fresh_seed() { return draw_seed(); }

std::uint64_t run_seed() {
  static const std::uint64_t seed = draw_seed();
  return seed;
}

}  // namespace natjoin
