/*
 * Multiplies before dividing, so that 1 of 3 gives 33 and not 0; the test against kMax / 100 has
 * to come before the product that could wrap.
 */
#include "progress/percent.hpp"

#include <limits>

namespace varnel::app {

std::uint64_t progress_percent(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t scaled = done > kMax / 100 ? kMax : done * 100;
  return scaled / total;
}

}  // namespace varnel::app
