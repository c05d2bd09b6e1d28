#include "inject/inject_preset_json.hpp"

#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "json/record.hpp"

namespace varnel {

namespace {

using json::ReadError;
using json::ReadResult;
using json::Value;

// The field values of one record, nullptr where absent. An array may be shorter than the
// record (the rest is absent) but not longer.
ReadResult<std::vector<const Value*>> read_fields(const Value& v, std::string_view what,
                                                  std::span<const std::string_view> names) {
  if (v.is_array()) {
    if (v.items.size() > names.size()) {
      return std::unexpected(ReadError{"invalid length " + std::to_string(v.items.size()) + ", expected " +
                                           std::string(what) + " with at most " + std::to_string(names.size()) +
                                           " elements",
                                       v.end});
    }
    std::vector<const Value*> out(names.size(), nullptr);
    for (std::size_t i = 0; i < v.items.size(); ++i) out[i] = &v.items[i];
    return out;
  }
  std::vector<json::Field> fields;
  for (auto n : names) fields.push_back(json::Field{n, false});
  auto rec = json::read_record(v, what, std::span<const json::Field>(fields));
  if (!rec) return std::unexpected(rec.error());
  return rec->values_;
}

ReadResult<std::optional<std::string>> text_field(const Value* v) { return json::get_optional(v, json::get_string); }

// Reads `count` text fields into the given members, in order.
template <class Part, std::size_t N>
ReadResult<std::optional<Part>> read_part(const Value* v, std::string_view what,
                                          const std::array<std::string_view, N>& names,
                                          const std::array<std::optional<std::string> Part::*, N>& members) {
  if (v == nullptr || v->is_null()) return std::optional<Part>{};
  auto fields = read_fields(*v, what, names);
  if (!fields) return std::unexpected(fields.error());
  Part part;
  for (std::size_t i = 0; i < N; ++i) {
    auto t = text_field((*fields)[i]);
    if (!t) return std::unexpected(t.error());
    part.*members[i] = std::move(*t);
  }
  return std::optional<Part>(std::move(part));
}

constexpr std::array<std::string_view, 4> kPresetFields{"identity", "network", "api_base", "claim"};
constexpr std::array<std::string_view, 2> kIdentityFields{"serial", "mac"};
constexpr std::array<std::string_view, 3> kNetworkFields{"wifi_ssid", "wifi_psk", "country"};
constexpr std::array<std::string_view, 2> kClaimFields{"organization_id", "confirm_code"};

void write_texts(json::Writer& w, std::span<const std::string_view> names,
                 std::span<const std::optional<std::string>* const> values) {
  w.begin_object();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (*values[i]) w.key(names[i]).string(**values[i]);
  }
  w.end_object();
}

}  // namespace

ReadResult<InjectPreset> read_inject_preset(const Value& v) {
  auto fields = read_fields(v, "struct InjectPreset", kPresetFields);
  if (!fields) return std::unexpected(fields.error());
  InjectPreset p;
  auto identity = read_part<IdentityPreset>((*fields)[0], "struct IdentityPreset", kIdentityFields,
                                            {&IdentityPreset::serial, &IdentityPreset::mac});
  if (!identity) return std::unexpected(identity.error());
  p.identity = std::move(*identity);
  auto network = read_part<NetworkPreset>((*fields)[1], "struct NetworkPreset", kNetworkFields,
                                          {&NetworkPreset::wifi_ssid, &NetworkPreset::wifi_psk,
                                           &NetworkPreset::country});
  if (!network) return std::unexpected(network.error());
  p.network = std::move(*network);
  auto api_base = text_field((*fields)[2]);
  if (!api_base) return std::unexpected(api_base.error());
  p.api_base = std::move(*api_base);
  auto claim = read_part<ClaimPreset>((*fields)[3], "struct ClaimPreset", kClaimFields,
                                      {&ClaimPreset::organization_id, &ClaimPreset::confirm_code});
  if (!claim) return std::unexpected(claim.error());
  p.claim = std::move(*claim);
  return p;
}

ReadResult<std::optional<InjectPreset>> read_inject_preset_arg(const Value* v) {
  if (v == nullptr || v->is_null()) return std::optional<InjectPreset>{};
  auto p = read_inject_preset(*v);
  if (!p) return std::unexpected(p.error());
  return std::optional<InjectPreset>(std::move(*p));
}

void write_inject_preset(json::Writer& w, const InjectPreset& p) {
  w.begin_object();
  if (p.identity) {
    const std::optional<std::string>* values[] = {&p.identity->serial, &p.identity->mac};
    w.key("identity");
    write_texts(w, kIdentityFields, values);
  }
  if (p.network) {
    const std::optional<std::string>* values[] = {&p.network->wifi_ssid, &p.network->wifi_psk, &p.network->country};
    w.key("network");
    write_texts(w, kNetworkFields, values);
  }
  if (p.api_base) w.key("api_base").string(*p.api_base);
  if (p.claim) {
    const std::optional<std::string>* values[] = {&p.claim->organization_id, &p.claim->confirm_code};
    w.key("claim");
    write_texts(w, kClaimFields, values);
  }
  w.end_object();
}

std::string inject_preset_to_json(const InjectPreset& preset) {
  json::Writer w;
  write_inject_preset(w, preset);
  return std::move(w).take();
}

}  // namespace varnel
