/*
 * Decides from the machine record alone, without looking at a probe or a medium.
 */
#include "machines/check_write_tier.hpp"

#include <string>

namespace varnel {

Status check_write_tier(const Machine& machine) {
  if (machine.tiers.tier_a && machine.flow.kind == FlowKind::media_write) return {};
  return fail(CoreError::make("RK-MODEL-TIER").with_param("model", std::string(machine.id)));
}

}  // namespace varnel
