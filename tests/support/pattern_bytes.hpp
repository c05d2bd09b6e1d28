#pragma once
// Image-like test data: bytes from a small linear congruential generator, the same for the same
// length and seed on every run and platform.

#include <cstddef>
#include <cstdint>
#include <string>

namespace varnel::testing_support {

inline std::string pattern_bytes(std::size_t n, std::uint32_t seed) {
  std::string s(n, '\0');
  for (auto& c : s) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 24);
  }
  return s;
}

}  // namespace varnel::testing_support
