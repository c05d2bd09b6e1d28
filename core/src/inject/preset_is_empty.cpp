/*
 * Looks for one text that is not blank and stops at the first. A claim with only one of its two
 * texts counts as content here, although build_inject_files writes no file for it.
 */
#include "inject/preset_is_empty.hpp"

#include "text/space.hpp"

namespace varnel {

bool preset_is_empty(const InjectPreset& p) {
  using text::is_blank_opt;
  if (p.identity && (!is_blank_opt(p.identity->serial) || !is_blank_opt(p.identity->mac))) return false;
  if (p.network && (!is_blank_opt(p.network->wifi_ssid) || !is_blank_opt(p.network->wifi_psk) ||
                    !is_blank_opt(p.network->country))) {
    return false;
  }
  if (!is_blank_opt(p.api_base)) return false;
  if (p.claim && (!is_blank_opt(p.claim->organization_id) || !is_blank_opt(p.claim->confirm_code))) return false;
  return true;
}

}  // namespace varnel
