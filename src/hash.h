// Hashing: one 64-bit hash of byte strings, keyed by a seed drawn from the
// system's randomness once per run. It is the value, at the seed, of the
// polynomial over the integers modulo 2^61 - 1 whose coefficients are the
// string's length and its bytes seven at a time, spread over 64 bits one to
// one: two different strings of at most L bytes share a hash at no more than
// ceil(L / 7) of the 2^61 - 1 seeds. An input crafted without the seed makes
// a pair of its keys collide with no greater chance than that. Nothing the
// tool writes depends on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace natjoin {

// A 64-bit hash of BYTES under SEED, which is below 2^61 - 1: the point.
std::uint64_t hash_bytes(std::string_view bytes, std::uint64_t seed);

// The N bytes at P, 1 to 7 of them, as a little-endian number: what copying
// them into a zeroed word gives, read in overlapping parts so that nothing
// outside them is read, and without a call.
inline std::uint64_t short_chunk(const char* p, std::size_t n) {
  if (n >= 4) {
    std::uint32_t low, high;
    std::memcpy(&low, p, 4);
    std::memcpy(&high, p + n - 4, 4);
    return low | static_cast<std::uint64_t>(high) << (8 * (n - 4));
  }
  const auto byte = [p](std::size_t k) {
    return static_cast<std::uint64_t>(static_cast<unsigned char>(p[k])) << (8 * k);
  };
  return byte(0) | byte(n / 2) | byte(n - 1);
}

// This run's seed: random, below 2^61 - 1, fixed from its first use to the
// end of the run.
std::uint64_t run_seed();

// A seed drawn afresh, for a table whose keys collide too often under this
// run's seed.
std::uint64_t fresh_seed();

// hash_bytes under run_seed(), for hashed containers of names.
struct SeededHash {
  std::size_t operator()(std::string_view bytes) const {
    return static_cast<std::size_t>(hash_bytes(bytes, seed));
  }
  std::uint64_t seed = run_seed();
};

}  // namespace natjoin
