#pragma once
// The first-boot preset a Raspberry Pi reads from its boot partition. Every part and every
// text is optional; present texts are kept exactly as received.

#include <optional>
#include <string>

namespace varnel {

struct IdentityPreset {
  std::optional<std::string> serial;
  std::optional<std::string> mac;

  friend bool operator==(const IdentityPreset&, const IdentityPreset&) = default;
};

struct NetworkPreset {
  std::optional<std::string> wifi_ssid;
  std::optional<std::string> wifi_psk;
  std::optional<std::string> country;  // two capital letters

  friend bool operator==(const NetworkPreset&, const NetworkPreset&) = default;
};

struct ClaimPreset {
  std::optional<std::string> organization_id;
  std::optional<std::string> confirm_code;  // six decimal digits

  friend bool operator==(const ClaimPreset&, const ClaimPreset&) = default;
};

struct InjectPreset {
  std::optional<IdentityPreset> identity;
  std::optional<NetworkPreset> network;
  std::optional<std::string> api_base;  // the server address the box uses
  std::optional<ClaimPreset> claim;

  friend bool operator==(const InjectPreset&, const InjectPreset&) = default;
};

}  // namespace varnel
