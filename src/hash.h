// Hashing: one fast 64-bit hash of byte strings, keyed by a seed drawn from
// the system's randomness once per run, so that no input can be crafted
// offline to make its keys collide. Nothing the tool writes depends on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace natjoin {

// A 64-bit hash of BYTES under SEED.
std::uint64_t hash_bytes(std::string_view bytes, std::uint64_t seed);

// This run's seed: random, fixed from its first use to the end of the run.
std::uint64_t run_seed();

// hash_bytes under run_seed(), for hashed containers of names.
struct SeededHash {
  std::size_t operator()(std::string_view bytes) const {
    return static_cast<std::size_t>(hash_bytes(bytes, seed));
  }
  std::uint64_t seed = run_seed();
};

}  // namespace natjoin
