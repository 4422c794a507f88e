// Copies of bytes that the hot paths make: a memcpy that takes an empty
// range from anywhere, and one in words of 16 bytes that may read and write
// past both ends (word_slack says how far).
#pragma once

#include <cstddef>
#include <cstring>

namespace natjoin {

// memcpy for a range that may be empty and then come from anywhere, a null
// pointer included.
inline void copy_bytes(void* to, const void* from, std::size_t n) {
  if (n) std::memcpy(to, from, n);
}

// The slack copy_words() needs: readable bytes after what it reads, and
// writable bytes after what it writes.
inline constexpr std::size_t word_slack = 16;

// Copies the N bytes at FROM to TO in words of word_slack bytes and returns
// TO + N: up to word_slack - 1 bytes past either end are read and written.
inline char* copy_words(char* to, const char* from, std::size_t n) {
  for (std::size_t done = 0; done < n; done += word_slack)
    std::memcpy(to + done, from + done, word_slack);
  return to + n;
}

}  // namespace natjoin
