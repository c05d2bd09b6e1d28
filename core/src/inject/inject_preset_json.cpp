/*
 * Converts a preset between a parsed JSON value and its struct. One table of names per object
 * drives both directions: reading gets an index into the table for each field and stores through
 * it, and writing uses the same names in the same order. A failed read returns the error and no
 * partly filled preset. A text that is present but blank is carried through both ways, since only
 * absence is treated specially here.
 */
#include "inject/inject_preset_json.hpp"

#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "json/record.hpp"

namespace varnel {

namespace {

using json::ReadResult;
using json::Value;

// Every field of the preset and its parts is optional; an array may stop early.
template <std::size_t N>
constexpr std::array<json::Field, N> optional_fields(const std::array<std::string_view, N>& names) {
  // N comes from the name table, so the result has the same length and order as the names, and an
  // index into one fits the other.
  std::array<json::Field, N> fields{};
  for (std::size_t i = 0; i < N; ++i) fields[i] = json::Field{names[i], false};
  return fields;
}

ReadResult<std::optional<std::string>> text_field(const Value& v) { return json::get_optional(&v, json::get_string); }

// One part: absent or null leaves it out; otherwise an object or array of its texts, read in
// document order into the given members.
template <class Part, std::size_t N>
ReadResult<std::optional<Part>> read_part(const Value& v, std::string_view what,
                                          const std::array<json::Field, N>& fields,
                                          const std::array<std::optional<std::string> Part::*, N>& members) {
  // The parser sets a literal's type only after its whole word, so the type alone can't tell a
  // real null from a value cut short. Only a complete null means an absent part; an unfinished one
  // goes on to read_fields.
  if (v.is_null() && v.complete()) return std::optional<Part>{};
  Part part;
  auto field = [&](std::size_t i, const Value& f) -> ReadResult<void> {
    auto t = text_field(f);
    if (!t) return std::unexpected(t.error());
    // The index counts positions in the field table, so members must list its pointers in the same
    // order as the names, or texts land in the wrong member.
    part.*members[i] = std::move(*t);
    return {};
  };
  if (auto r = json::read_fields(v, what, fields, field, json::ArrayForm::at_most); !r) {
    return std::unexpected(r.error());
  }
  return std::optional<Part>(std::move(part));
}

// The order of each table is part of the format, because array input is matched by position.
// Changing it also means changing the switch in read_inject_preset, the member lists given to
// read_part and the pointer arrays in write_inject_preset.
constexpr std::array<std::string_view, 4> kPresetNames{"identity", "network", "api_base", "claim"};
constexpr std::array<std::string_view, 2> kIdentityNames{"serial", "mac"};
constexpr std::array<std::string_view, 3> kNetworkNames{"wifi_ssid", "wifi_psk", "country"};
constexpr std::array<std::string_view, 2> kClaimNames{"organization_id", "confirm_code"};
constexpr auto kPresetFields = optional_fields(kPresetNames);
constexpr auto kIdentityFields = optional_fields(kIdentityNames);
constexpr auto kNetworkFields = optional_fields(kNetworkNames);
constexpr auto kClaimFields = optional_fields(kClaimNames);

// Names and values run in parallel, and values must hold at least as many non-null pointers as
// there are names. If no text is present the result is an empty object.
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
  InjectPreset p;
  auto field = [&p](std::size_t i, const Value& f) -> ReadResult<void> {
    // The cases follow kPresetNames: 0 is identity, 1 network, 2 api_base, and the default takes
    // 3, claim.
    switch (i) {
      case 0: {
        auto identity = read_part<IdentityPreset>(f, "struct IdentityPreset", kIdentityFields,
                                                  {&IdentityPreset::serial, &IdentityPreset::mac});
        if (!identity) return std::unexpected(identity.error());
        // The whole optional is assigned, so a null part leaves p.identity absent rather than
        // present with no texts.
        p.identity = std::move(*identity);
        return {};
      }
      case 1: {
        auto network = read_part<NetworkPreset>(f, "struct NetworkPreset", kNetworkFields,
                                                {&NetworkPreset::wifi_ssid, &NetworkPreset::wifi_psk,
                                                 &NetworkPreset::country});
        if (!network) return std::unexpected(network.error());
        p.network = std::move(*network);
        return {};
      }
      case 2: {
        auto api_base = text_field(f);
        if (!api_base) return std::unexpected(api_base.error());
        p.api_base = std::move(*api_base);
        return {};
      }
      default: {
        auto claim = read_part<ClaimPreset>(f, "struct ClaimPreset", kClaimFields,
                                            {&ClaimPreset::organization_id, &ClaimPreset::confirm_code});
        if (!claim) return std::unexpected(claim.error());
        p.claim = std::move(*claim);
        return {};
      }
    }
  };
  if (auto r = json::read_fields(v, "struct InjectPreset", kPresetFields, field, json::ArrayForm::at_most); !r) {
    return std::unexpected(r.error());
  }
  return p;
}

ReadResult<std::optional<InjectPreset>> read_inject_preset_arg(const Value* v) {
  // The pointer is tested before it is used. An empty object is not null, so it yields a preset
  // without parts instead of no preset.
  if (v == nullptr || (v->is_null() && v->complete())) return std::optional<InjectPreset>{};
  auto p = read_inject_preset(*v);
  if (!p) return std::unexpected(p.error());
  return std::optional<InjectPreset>(std::move(*p));
}

void write_inject_preset(json::Writer& w, const InjectPreset& p) {
  w.begin_object();
  if (p.identity) {
    // Pointers avoid copying the texts; their order must match kIdentityNames.
    const std::optional<std::string>* values[] = {&p.identity->serial, &p.identity->mac};
    w.key("identity");
    write_texts(w, kIdentityNames, values);
  }
  if (p.network) {
    const std::optional<std::string>* values[] = {&p.network->wifi_ssid, &p.network->wifi_psk, &p.network->country};
    w.key("network");
    write_texts(w, kNetworkNames, values);
  }
  if (p.api_base) w.key("api_base").string(*p.api_base);
  if (p.claim) {
    const std::optional<std::string>* values[] = {&p.claim->organization_id, &p.claim->confirm_code};
    w.key("claim");
    write_texts(w, kClaimNames, values);
  }
  w.end_object();
}

std::string inject_preset_to_json(const InjectPreset& preset) {
  json::Writer w;
  write_inject_preset(w, preset);
  return std::move(w).take();
}

}  // namespace varnel
