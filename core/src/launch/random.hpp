#pragma once
// Random bytes from the system's cryptographic generator (BCryptGenRandom / getrandom).

#include <cstddef>
#include <vector>

#include "error/error.hpp"

namespace varnel {

// `count` random bytes, or RK-HELPER-PROTOCOL {detail: "rng: ..."}.
Result<std::vector<std::byte>> random_bytes(std::size_t count);

}  // namespace varnel
