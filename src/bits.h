// Counting the bits of the 16-bit masks that the SIMD scans make, without
// relying on a popcount instruction that not every x86-64 has.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace natjoin {

// Bits set in each byte value.
inline constexpr auto bits_in_byte = [] {
  std::array<std::uint8_t, 256> bits{};
  for (std::size_t b = 1; b < bits.size(); ++b)
    bits[b] = static_cast<std::uint8_t>(bits[b / 2] + (b & 1));
  return bits;
}();

// The bits set in MASK16, a mask of at most 16 bits.
inline unsigned bits_in(unsigned mask16) {
  return bits_in_byte[mask16 & 255] + bits_in_byte[(mask16 >> 8) & 255];
}

}  // namespace natjoin
