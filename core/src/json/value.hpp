#pragma once
// A parsed JSON document that keeps member order, repeated keys, exact integer kinds and the
// position of every value (for the reader's messages).
//
// A document read only partly (`parse_partial`) keeps everything before its fault; the values
// left unfinished by the fault (the one being read and every container around it) carry it.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::json {

// Line from 1; column = bytes of that line up to and including the character meant (0 at the
// start of a line).
struct Pos {
  std::uint32_t line = 1;
  std::uint32_t column = 0;
  bool operator==(const Pos&) const = default;
};

enum class Type { null, boolean, u64, i64, f64, string, array, object };

struct Member;
struct ReadError;

struct Value {
  Type type = Type::null;
  bool boolean = false;
  std::uint64_t u64 = 0;    // Type::u64: non-negative integers up to 2^64-1
  std::int64_t i64 = 0;     // Type::i64: negative integers down to -2^63
  double f64 = 0;           // Type::f64: fractions, exponents and integers out of range
  std::string str;          // Type::string: the decoded text
  std::vector<Value> items;       // Type::array
  std::vector<Member> members;    // Type::object, in document order, repeats kept
  Pos begin;                // first character of the value
  Pos end;                  // last character of the value
  // Set when reading stopped inside this value (or before it began): the fault that stopped it.
  std::shared_ptr<const ReadError> fault;

  bool is_null() const { return type == Type::null; }
  bool is_object() const { return type == Type::object; }
  bool is_array() const { return type == Type::array; }
  bool is_string() const { return type == Type::string; }
  bool is_number() const { return type == Type::u64 || type == Type::i64 || type == Type::f64; }
  bool complete() const { return fault == nullptr; }
  // The first member with this key, or nullptr.
  const Value* find(std::string_view key) const;
};

struct Member {
  std::string key;
  Pos key_end;  // the key's closing quotation mark
  Value value;
};

inline const Value* Value::find(std::string_view key) const {
  for (const auto& m : members)
    if (m.key == key) return &m.value;
  return nullptr;
}

}  // namespace varnel::json
