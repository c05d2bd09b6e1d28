#pragma once
// Typed reading of parsed values into records, with the reader's messages:
//   "missing field `k`", "duplicate field `k`", "invalid type: <found>, expected <what>",
//   "invalid value: integer `n`, expected u32", "invalid length n, expected struct X with N elements",
//   "unknown variant `t`, expected `a` or `b`", "trailing characters" (array form too long).
//
// A record may be a JSON object (unknown keys skipped, repeated known keys refused, the first
// missing required field in declaration order named) or an array of its field values in
// declaration order (every position present, optional ones too).

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/read.hpp"

namespace varnel::json {

struct Field {
  std::string_view name;
  bool required = true;
};

// One value per declared field, nullptr where the object lacks an optional one.
class Record {
 public:
  const Value* operator[](std::size_t i) const { return values_[i]; }
  std::size_t size() const { return values_.size(); }
  std::vector<const Value*> values_;
};

// `what` names the record in messages, e.g. "struct Ticket".
ReadResult<Record> read_record(const Value& v, std::string_view what, std::span<const Field> fields);
inline ReadResult<Record> read_record(const Value& v, std::string_view what, std::initializer_list<Field> fields) {
  return read_record(v, what, std::span<const Field>(fields.begin(), fields.size()));
}

// "string \"x\"", "integer `5`", "floating point `1.5`", "boolean `true`", "null", "sequence", "map".
std::string describe(const Value& v);
ReadError invalid_type(const Value& v, std::string_view expected);

ReadResult<std::string> get_string(const Value& v);
ReadResult<bool> get_bool(const Value& v);
ReadResult<std::uint64_t> get_u64(const Value& v);
ReadResult<std::uint32_t> get_u32(const Value& v);
ReadResult<std::uint16_t> get_u16(const Value& v);
ReadResult<std::uint8_t> get_u8(const Value& v);
ReadResult<std::int64_t> get_i64(const Value& v);
ReadResult<double> get_f64(const Value& v);

// Enumeration text: one of `names` exactly, or an object {"name": null}. Gives the index.
// Message for another text: "unknown variant `t`, expected `a` or `b`" (two names) or
// "unknown variant `t`, expected one of `a`, `b`, `c`" (more).
ReadResult<std::size_t> get_variant(const Value& v, std::span<const std::string_view> names);
inline ReadResult<std::size_t> get_variant(const Value& v, std::initializer_list<std::string_view> names) {
  return get_variant(v, std::span<const std::string_view>(names.begin(), names.size()));
}

// Absent (nullptr) or null gives nullopt; otherwise the getter's answer.
template <class F>
auto get_optional(const Value* v, F&& getter)
    -> ReadResult<std::optional<typename std::invoke_result_t<F, const Value&>::value_type>> {
  using T = typename std::invoke_result_t<F, const Value&>::value_type;
  if (v == nullptr || v->is_null()) return std::optional<T>{};
  auto r = getter(*v);
  if (!r) return std::unexpected(r.error());
  return std::optional<T>(std::move(*r));
}

// A JSON array whose items are read by `getter`.
template <class F>
auto get_array(const Value& v, F&& getter)
    -> ReadResult<std::vector<typename std::invoke_result_t<F, const Value&>::value_type>> {
  using T = typename std::invoke_result_t<F, const Value&>::value_type;
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<T> out;
  out.reserve(v.items.size());
  for (const auto& item : v.items) {
    auto r = getter(item);
    if (!r) return std::unexpected(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace varnel::json
