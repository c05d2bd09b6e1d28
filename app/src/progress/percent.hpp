#pragma once
// The whole percent of a transfer: done x 100 (held at 2^64 - 1 when it does not fit) divided by
// the total, 0 for a total of 0. Not capped: more than the total gives more than 100.

#include <cstdint>

namespace varnel::app {

std::uint64_t progress_percent(std::uint64_t done, std::uint64_t total);

}  // namespace varnel::app
