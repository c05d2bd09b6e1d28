/*
 * Turns parsed JSON values into typed results and words the errors for those that do not fit.
 * read_fields walks an object or array in document order and hands each declared field's value to
 * a callback; read_record runs the same walk with a callback that only stores pointers, and the
 * getters convert single values. A fault left by a partial read is returned at the point where the
 * walk reaches it, so the order of the checks decides which of several errors is reported.
 */
#include "json/record.hpp"

#include <cassert>
#include <charconv>
#include <limits>

namespace varnel::json {

namespace {
// to_chars gives the shortest text that reads back as the same double, so 5.0 comes out as "5" and
// gets ".0" to keep it distinct from an integer. The "n" in the search set leaves "inf" and "nan"
// as they are.
std::string float_text(double d) {
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, p);
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}
}  // namespace

std::string describe(const Value& v) {
  switch (v.type) {
    case Type::null: return "null";
    case Type::boolean: return v.boolean ? "boolean `true`" : "boolean `false`";
    case Type::u64: return "integer `" + std::to_string(v.u64) + "`";
    case Type::i64: return "integer `" + std::to_string(v.i64) + "`";
    case Type::f64: return "floating point `" + float_text(v.f64) + "`";
    case Type::string: {
      std::string s = "string \"";
      for (char c : v.str) {
        // Only the quote and the backslash are escaped here; other characters go into the message
        // unchanged.
        if (c == '"' || c == '\\') s += '\\';
        s += c;
      }
      return s + "\"";
    }
    case Type::array: return "sequence";
    case Type::object: return "map";
  }
  return "value";
}

// The position is the end of the value, because a type is judged only after the value has been
// read whole.
ReadError invalid_type(const Value& v, std::string_view expected) {
  return {"invalid type: " + describe(v) + ", expected " + std::string(expected), v.end};
}

namespace {
// `bound` is put directly before the number, so it is either empty or ends in a space, as "at most
// " does.
ReadError length_error(std::size_t found, std::string_view what, std::string_view bound, std::size_t fields,
                       Pos at) {
  return {"invalid length " + std::to_string(found) + ", expected " + std::string(what) + " with " +
              std::string(bound) + std::to_string(fields) + " elements",
          at};
}
}  // namespace

ReadResult<void> read_fields(const Value& v, std::string_view what, std::span<const Field> fields, FieldReader read,
                             ArrayForm form) {
  const std::size_t count = fields.size();
  // Each field owns one bit of the 64-bit `seen` mask below, and a shift by 64 or more would be
  // undefined.
  assert(count <= 64);
  if (v.is_array()) {
    const std::size_t given = v.items.size();
    // Items are read before the length is judged, so a bad first item is reported ahead of a wrong
    // count.
    for (std::size_t i = 0; i < given && i < count; ++i) {
      if (auto r = read(i, v.items[i]); !r) return r;
    }
    if (given > count) {
      // The value after the last field is not read: it stands where the array should close.
      if (form != ArrayForm::at_most) return std::unexpected(ReadError{"trailing characters", v.items[count].begin});
      // The total length is known only once the array closes, so a fault inside it comes before
      // the length error.
      if (v.fault) return std::unexpected(*v.fault);
      return std::unexpected(length_error(given, what, "at most ", count, v.end));
    }
    if (v.fault) return std::unexpected(*v.fault);
    if (given < count && form != ArrayForm::at_most) {
      // With one required and two optional fields and a single item, optional_tail passes here,
      // while every_field fails at i = 1.
      for (std::size_t i = given; i < count; ++i) {
        if (form == ArrayForm::every_field || fields[i].required) {
          return std::unexpected(length_error(given, what, "", count, v.end));
        }
      }
    }
    return {};
  }
  // An unfinished value may not have shown its real type yet, so its fault takes precedence over a
  // type error.
  if (!v.is_object()) return std::unexpected(v.fault ? *v.fault : invalid_type(v, what));
  std::uint64_t seen = 0;  // bit i: field i met
  for (const auto& m : v.members) {
    std::size_t i = 0;
    while (i < count && fields[i].name != m.key) ++i;
    if (i == count) {
      // An unknown key's value is skipped, but it must still be a whole value.
      if (m.value.fault) return std::unexpected(*m.value.fault);
      continue;
    }
    const std::uint64_t bit = std::uint64_t{1} << i;
    // Tested before the value is read, so a repeated key is reported even when its second value is
    // itself faulty.
    if (seen & bit) return std::unexpected(ReadError{"duplicate field `" + m.key + "`", m.key_end});
    seen |= bit;
    if (auto r = read(i, m.value); !r) return r;
  }
  // Must precede the missing-field check: in an object that was cut short, the absent fields might
  // still have followed.
  if (v.fault) return std::unexpected(*v.fault);
  for (std::size_t i = 0; i < count; ++i) {
    if (fields[i].required && !(seen & (std::uint64_t{1} << i))) {
      return std::unexpected(ReadError{"missing field `" + std::string(fields[i].name) + "`", v.end});
    }
  }
  return {};
}

// The record holds pointers into `v`, so `v` must outlive it and stay unmodified. Values are not
// type-checked here.
ReadResult<Record> read_record(const Value& v, std::string_view what, std::span<const Field> fields) {
  Record rec;
  // Slots start as nullptr, which is what an absent optional field keeps.
  rec.values_.assign(fields.size(), nullptr);
  auto keep = [&](std::size_t i, const Value& value) -> ReadResult<void> {
    rec.values_[i] = &value;
    return {};
  };
  if (auto r = read_fields(v, what, fields, keep); !r) return std::unexpected(r.error());
  return rec;
}

ReadResult<std::string> get_string(const Value& v) {
  // The getters test the fault before the type, so a value that was cut off gives the document's
  // fault and not a type error.
  if (v.fault) return std::unexpected(*v.fault);
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.str;
}

ReadResult<bool> get_bool(const Value& v) {
  if (v.fault) return std::unexpected(*v.fault);
  if (v.type != Type::boolean) return std::unexpected(invalid_type(v, "a boolean"));
  return v.boolean;
}

namespace {
// The value is range-checked before the narrowing cast: 300 read as u8 gives "invalid value:
// integer `300`, expected u8". A float such as 5.0 is an invalid type, even though it is whole.
template <class T>
ReadResult<T> get_unsigned(const Value& v, std::string_view name) {
  if (v.fault) return std::unexpected(*v.fault);
  if (v.type == Type::u64) {
    if (v.u64 > std::numeric_limits<T>::max()) {
      return std::unexpected(ReadError{"invalid value: integer `" + std::to_string(v.u64) + "`, expected " +
                                           std::string(name),
                                       v.end});
    }
    return static_cast<T>(v.u64);
  }
  // This kind holds negative integers, so no unsigned type can take it; the message is about the
  // value, not the type.
  if (v.type == Type::i64) {
    return std::unexpected(ReadError{"invalid value: integer `" + std::to_string(v.i64) + "`, expected " +
                                         std::string(name),
                                     v.end});
  }
  return std::unexpected(invalid_type(v, name));
}
}  // namespace

ReadResult<std::uint64_t> get_u64(const Value& v) { return get_unsigned<std::uint64_t>(v, "u64"); }
ReadResult<std::uint32_t> get_u32(const Value& v) { return get_unsigned<std::uint32_t>(v, "u32"); }
ReadResult<std::uint16_t> get_u16(const Value& v) { return get_unsigned<std::uint16_t>(v, "u16"); }
ReadResult<std::uint8_t> get_u8(const Value& v) { return get_unsigned<std::uint8_t>(v, "u8"); }

ReadResult<std::int64_t> get_i64(const Value& v) {
  if (v.fault) return std::unexpected(*v.fault);
  if (v.type == Type::i64) return v.i64;
  if (v.type == Type::u64) {
    // 9223372036854775807 still fits, while 9223372036854775808 is refused, so the cast below
    // cannot wrap.
    if (v.u64 > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::unexpected(
          ReadError{"invalid value: integer `" + std::to_string(v.u64) + "`, expected i64", v.end});
    }
    return static_cast<std::int64_t>(v.u64);
  }
  return std::unexpected(invalid_type(v, "i64"));
}

// Integers are accepted too, but above 2^53 they may be rounded: 9007199254740993 becomes
// 9007199254740992.
ReadResult<double> get_f64(const Value& v) {
  if (v.fault) return std::unexpected(*v.fault);
  switch (v.type) {
    case Type::f64: return v.f64;
    case Type::u64: return static_cast<double>(v.u64);
    case Type::i64: return static_cast<double>(v.i64);
    default: return std::unexpected(invalid_type(v, "f64"));
  }
}

std::string unknown_variant(std::string_view tag, std::span<const std::string_view> names) {
  auto quoted = [](std::string& out, std::string_view name) { out.append("`").append(name).append("`"); };
  std::string msg = "unknown variant ";
  quoted(msg, tag);
  msg += ", expected ";
  // Only exactly two names are joined with "or"; a single name also reads "one of `a`".
  if (names.size() == 2) {
    quoted(msg, names[0]);
    msg += " or ";
    quoted(msg, names[1]);
    return msg;
  }
  msg += "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) msg += ", ";
    quoted(msg, names[i]);
  }
  return msg;
}

ReadResult<std::size_t> get_variant(const Value& v, std::span<const std::string_view> names) {
  // A unit variant is a text, or an object with the name as its only key and null as value.
  if (v.fault) return std::unexpected(*v.fault);
  const std::string* tag = nullptr;
  Pos at = v.end;
  if (v.is_string()) {
    tag = &v.str;
  } else if (v.is_object() && v.members.size() == 1 && v.members[0].value.is_null()) {
    tag = &v.members[0].key;
    // In the object form the key is the tag, so an unknown name is reported at the key and not at
    // the closing brace.
    at = v.members[0].key_end;
  } else {
    return std::unexpected(invalid_type(v, "a string"));
  }
  // The comparison is exact, including case, and the index follows the order of `names`.
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == *tag) return i;
  return std::unexpected(ReadError{unknown_variant(*tag, names), at});
}

}  // namespace varnel::json
