/*
 * Maps free text to a family by searching its lower-cased form for fragments; the first match
 * wins, so the order of the tests decides when several occur.
 */
#include "machines/module_family.hpp"

#include "machines/lower_case.hpp"

namespace varnel {

ModuleCode module_family(std::string_view text) {
  const std::string t = lower_case(text);
  auto has = [&t](std::string_view fragment) { return t.find(fragment) != std::string::npos; };
  if (has("zero 2")) return ModuleCode::pi_zero_2w;
  if (has("raspberry pi 5") || has("pi 5")) return ModuleCode::pi5;
  if (has("agx orin")) return ModuleCode::agx_orin;
  if (has("orin nx")) {
    if (has("16")) return ModuleCode::orin_nx16;
    if (has("8")) return ModuleCode::orin_nx8;
    return ModuleCode::unknown;
  }
  // Without a stated 4 GB, an Orin Nano counts as the 8 GB module.
  if (has("orin nano")) return has("4gb") || has("4 gb") ? ModuleCode::orin_nano4 : ModuleCode::orin_nano8;
  return ModuleCode::unknown;
}

}  // namespace varnel
