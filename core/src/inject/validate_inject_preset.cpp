/*
 * Checks a preset against the model and the rules for its parts, and stops at the first failure.
 * The model comes first, then network, api_base and claim, and last the sizes of the files
 * build_inject_files makes from the preset, so a content error is reported before a size error.
 * Blank texts mostly count as not given, as they do in the builder.
 */
#include "inject/validate_inject_preset.hpp"

#include <algorithm>
#include <array>

#include "inject/build_inject_files.hpp"
#include "inject/inject_invalid_error.hpp"
#include "text/space.hpp"
#include "text/utf8.hpp"

namespace varnel {

namespace {

using text::is_blank_opt;

// Matched exactly, including case.
constexpr std::array<std::string_view, 4> kPiModels{"raspberry-pi-zero-2w", "raspberry-pi-5-4gb",
                                                    "raspberry-pi-5-2gb", "raspberry-pi-5-8gb"};
constexpr std::size_t kMaxSsidChars = 32;

bool is_country(std::string_view c) {
  return c.size() == 2 && std::ranges::all_of(c, [](char ch) { return ch >= 'A' && ch <= 'Z'; });
}

// http is allowed only for localhost or 127.0.0.1, with an optional port.
bool is_local_http(std::string_view url) {
  for (std::string_view prefix : {std::string_view("http://localhost"), std::string_view("http://127.0.0.1")}) {
    if (!url.starts_with(prefix)) continue;
    // What follows the host decides. ":8080/x" loses its port and leaves "/x", which passes;
    // ".example" fails, because there the prefix was only the start of a longer host name; ":"
    // with no digit after it fails too.
    std::string_view rest = url.substr(prefix.size());
    if (!rest.empty() && rest[0] == ':') {
      std::size_t digits = 1;
      while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
      if (digits == 1) return false;
      rest = rest.substr(digits);
    }
    return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
  }
  return false;
}

Status check_network(const NetworkPreset& n) {
  if (!is_blank_opt(n.wifi_ssid) || !is_blank_opt(n.wifi_psk) || !is_blank_opt(n.country)) {
    // A password or country alone still needs a network name. Passing this test also makes the
    // dereference below valid.
    if (is_blank_opt(n.wifi_ssid)) return fail(inject_invalid_error("network.wifi_ssid required"));
    // Counts Unicode scalar values, not bytes, so 32 two-byte letters pass although they fill 64
    // bytes.
    if (text::scalar_count(*n.wifi_ssid) > kMaxSsidChars) {
      return fail(inject_invalid_error("network.wifi_ssid longer than 32 chars"));
    }
  }
  // An empty country counts as not given, but one made only of spaces is held to the pattern and
  // refused.
  if (n.country && !n.country->empty() && !is_country(*n.country)) {
    return fail(inject_invalid_error("network.country must match ^[A-Z]{2}$"));
  }
  return {};
}

Status check_claim(const ClaimPreset& c) {
  const bool org_blank = is_blank_opt(c.organization_id);
  const bool code_blank = is_blank_opt(c.confirm_code);
  // Differs only when exactly one text is blank; a claim with both blank passes as no claim.
  if (org_blank != code_blank) return fail(inject_invalid_error("claim requires both organization_id and confirm_code"));
  if (org_blank) return {};
  if (c.confirm_code->size() != 6 || has_non_digit(*c.confirm_code)) {
    return fail(inject_invalid_error("claim.confirm_code must be 6 digits"));
  }
  return {};
}

}  // namespace

bool has_non_digit(std::string_view text) {
  return std::ranges::any_of(text, [](char c) { return c < '0' || c > '9'; });
}

Status validate_inject_preset(const InjectPreset& preset, std::string_view model_id) {
  if (std::ranges::find(kPiModels, model_id) == kPiModels.end()) {
    return fail(inject_invalid_error("inject preset applies to Pi models only"));
  }
  if (preset.network) {
    if (auto s = check_network(*preset.network); !s) return s;
  }
  if (!is_blank_opt(preset.api_base)) {
    // Trimmed as in the builder, so the text judged here is the one that gets written.
    std::string_view url = text::trim(*preset.api_base);
    if (!url.starts_with("https://") && !is_local_http(url)) {
      return fail(inject_invalid_error("api_base must be https (localhost excepted)"));
    }
  }
  if (preset.claim) {
    if (auto s = check_claim(*preset.claim); !s) return s;
  }
  // The helper refuses larger files; say so now rather than after the image is written.
  for (const auto& file : build_inject_files(preset, model_id)) {
    // Measured in bytes on the finished text, so key names, quotes and the final newline of
    // api_base.txt count as well.
    if (file.text.size() > kMaxInjectFileBytes) {
      return fail(inject_invalid_error(file.name + " larger than 4096 bytes"));
    }
  }
  return {};
}

}  // namespace varnel
