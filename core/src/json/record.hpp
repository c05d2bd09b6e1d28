#pragma once
// Typed reading of parsed values into records, with the reader's messages:
//   "missing field `k`", "duplicate field `k`", "invalid type: <found>, expected <what>",
//   "invalid value: integer `n`, expected u32", "invalid length n, expected struct X with N elements",
//   "unknown variant `t`, expected `a` or `b`", "trailing characters" (array form too long).
//
// A record may be a JSON object (unknown keys skipped, repeated known keys refused, the first
// missing required field in declaration order named) or an array of its field values in
// declaration order.
//
// Reading follows the document as a streaming reader does, so that the first fault met is the
// one reported: an object's members one by one (a repeated key when it is met, each value checked
// when its key is met, missing fields only at the closing brace), an array's values in order, and
// whatever follows the whole value last. A value is checked once it has been read whole, so a
// fault inside it (syntax, nesting) comes before its wrong type. Values of a partly read document
// (`parse_partial`) give the document's fault where reading reaches the place it stopped; every
// getter below does so.

#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/read.hpp"

namespace varnel::json {

struct Field {
  std::string_view name;
  bool required = true;
};

// How a record's array form may differ from its field list in length.
enum class ArrayForm {
  every_field,    // exactly one value per field: "invalid length" when short, "trailing characters" when long
  optional_tail,  // may stop before trailing fields that are not required; long as above
  at_most,        // may stop anywhere; longer: "invalid length n, expected X with at most N elements"
};

// What a record reader does with one field's value, when it is met. Refers to the callable it
// is made from, which must outlive the call it is passed to.
class FieldReader {
 public:
  template <class F>
    requires(!std::same_as<std::remove_cvref_t<F>, FieldReader> &&
             std::is_invocable_r_v<ReadResult<void>, F&, std::size_t, const Value&>)
  FieldReader(F&& f)  // NOLINT(google-explicit-constructor)
      : obj_(static_cast<const void*>(std::addressof(f))), call_([](const void* o, std::size_t i, const Value& v) {
          return (*static_cast<std::remove_reference_t<F>*>(const_cast<void*>(o)))(i, v);
        }) {}
  ReadResult<void> operator()(std::size_t i, const Value& v) const { return call_(obj_, i, v); }

 private:
  const void* obj_;
  ReadResult<void> (*call_)(const void*, std::size_t, const Value&);
};

// Reads a record in document order, handing each declared field's value to `read` (with the
// field's index) where it is met. Absent optional fields are not handed over. At most 64 fields.
// `what` names the record in messages, e.g. "struct Ticket".
ReadResult<void> read_fields(const Value& v, std::string_view what, std::span<const Field> fields, FieldReader read,
                             ArrayForm form = ArrayForm::every_field);

// Reads a whole document: `read` reads the value in document order with the readers here, and
// meets a fault inside it where it stands; a fault after the complete value (trailing
// characters) comes after everything `read` finds. `read` gives a ReadResult.
template <class F>
auto read_document(std::string_view text, F&& read, std::size_t max_depth = kMaxDepth)
    -> std::invoke_result_t<F&, const Value&> {
  Partial doc = parse_partial(text, max_depth);
  auto r = read(static_cast<const Value&>(doc.value));
  if (r && doc.fault) return std::unexpected(*doc.fault);
  return r;
}

// One value per declared field, nullptr where the object lacks an optional one. Only the
// record's shape is checked here (its values are read afterwards with the getters), so a
// multi-fault document may name a missing field before a wrong value: readers that must report
// faults in document order use read_fields.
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
// The message above for `tag`, which is none of `names`.
std::string unknown_variant(std::string_view tag, std::span<const std::string_view> names);

// Absent (nullptr) or null gives nullopt; otherwise the getter's answer.
template <class F>
auto get_optional(const Value* v, F&& getter)
    -> ReadResult<std::optional<typename std::invoke_result_t<F, const Value&>::value_type>> {
  using T = typename std::invoke_result_t<F, const Value&>::value_type;
  if (v == nullptr || (v->is_null() && v->complete())) return std::optional<T>{};
  auto r = getter(*v);
  if (!r) return std::unexpected(r.error());
  return std::optional<T>(std::move(*r));
}

// A JSON array whose items are read by `getter`, one by one.
template <class F>
auto get_array(const Value& v, F&& getter)
    -> ReadResult<std::vector<typename std::invoke_result_t<F, const Value&>::value_type>> {
  using T = typename std::invoke_result_t<F, const Value&>::value_type;
  if (!v.is_array()) return std::unexpected(v.fault ? *v.fault : invalid_type(v, "a sequence"));
  std::vector<T> out;
  out.reserve(v.items.size());
  for (const auto& item : v.items) {
    auto r = getter(item);
    if (!r) return std::unexpected(r.error());
    out.push_back(std::move(*r));
  }
  if (v.fault) return std::unexpected(*v.fault);
  return out;
}

}  // namespace varnel::json
