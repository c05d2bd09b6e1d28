/*
 * Turns a preset into the list of files to place, one for each part with enough content. The
 * builder judges each part, skips those with nothing to write, and hands the rest to a helper that
 * renders JSON or plain text. Some helpers read optional texts without testing them, so the
 * builder's conditions must stay at least as strict as what they dereference.
 */
#include "inject/build_inject_files.hpp"

#include "json/write.hpp"
#include "text/space.hpp"

namespace varnel {

namespace {

using text::is_blank_opt;

// Adds "key":"value" when the value is not blank, exactly as received.
void member_if_given(json::Writer& w, std::string_view key, const std::optional<std::string>& value) {
  if (!is_blank_opt(value)) w.key(key).string(*value);
}

std::string identity_json(const std::optional<IdentityPreset>& identity, std::string_view model_id) {
  static const std::optional<std::string> none;
  json::Writer w;
  w.begin_object();
  // Both arms name lasting objects of the same const type, so the text is passed by reference and
  // an absent identity needs no separate branch.
  member_if_given(w, "mac", identity ? identity->mac : none);
  w.key("model").string(model_id);
  member_if_given(w, "serial", identity ? identity->serial : none);
  w.end_object();
  return std::move(w).take();
}

std::string network_json(const NetworkPreset& n) {
  json::Writer w;
  w.begin_object();
  member_if_given(w, "country", n.country);
  member_if_given(w, "wifi_psk", n.wifi_psk);
  member_if_given(w, "wifi_ssid", n.wifi_ssid);
  w.end_object();
  return std::move(w).take();
}

std::string api_base_text(std::string_view api_base) {
  std::string t(text::trim(api_base));
  while (t.ends_with('/') && !t.ends_with("://")) t.pop_back();
  t += '\n';
  return t;
}

std::string claim_json(const ClaimPreset& c) {
  json::Writer w;
  w.begin_object();
  // Both texts are dereferenced unchecked, so call this only once neither is blank.
  w.key("confirm_code").string(*c.confirm_code);
  w.key("organization_id").string(*c.organization_id);
  w.end_object();
  return std::move(w).take();
}

}  // namespace

std::vector<InjectFileMsg> build_inject_files(const InjectPreset& preset, std::string_view model_id) {
  std::vector<InjectFileMsg> files;
  files.push_back({"identity.json", identity_json(preset.identity, model_id)});
  if (const auto& n = preset.network;
      n && (!is_blank_opt(n->wifi_ssid) || !is_blank_opt(n->wifi_psk) || !is_blank_opt(n->country))) {
    files.push_back({"network.json", network_json(*n)});
  }
  if (!is_blank_opt(preset.api_base)) files.push_back({"api_base.txt", api_base_text(*preset.api_base)});
  if (const auto& c = preset.claim; c && !is_blank_opt(c->organization_id) && !is_blank_opt(c->confirm_code)) {
    files.push_back({"claim.json", claim_json(*c)});
  }
  return files;
}

}  // namespace varnel
