/*
 * Reads the environment variable afresh on each call, splits it at the first colon and yields the
 * code only when the part before it equals the step exactly.
 */
#include "planned_failure.hpp"

#include <cstdlib>
#include <string>

namespace varnel::standin {

std::optional<HRESULT> planned_failure(std::string_view step) {
  const char* value = std::getenv(kFailVariable);
  if (!value) return std::nullopt;
  std::string_view plan(value);
  size_t colon = plan.find(':');
  if (colon == std::string_view::npos || plan.substr(0, colon) != step) return std::nullopt;
  std::string code(plan.substr(colon + 1));
  // Unsigned parsing keeps codes with the top bit set: 80070005 would overflow a signed 32-bit
  // long.
  return static_cast<HRESULT>(std::strtoul(code.c_str(), nullptr, 16));
}

}  // namespace varnel::standin
