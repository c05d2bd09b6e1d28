/*
 * Builds compact JSON by appending to one string. Every value and key first passes through
 * before_value, which decides on a comma from a stack with one flag per open container. Callers
 * must balance the begin and end calls and write a value after each key, as nothing here checks
 * it.
 */
#include "json/write.hpp"

namespace varnel::json {

void write_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // Start of the stretch not yet copied; plain characters are appended in one piece when an escape
  // or the end is reached.
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as negative and get escaped.
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
  }
  out.append(s.substr(run));
  out += '"';
}

// For {"a":1,"b":2}, key a sets the container's flag, 1 only clears after_key_, and key b finds
// the flag set and writes the comma.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!has_items_.empty()) {
    if (has_items_.back()) out_ += ',';
    has_items_.back() = true;
  }
}

Writer& Writer::begin_object() {
  before_value();
  out_ += '{';
  // Pushed after before_value, which must still see the parent's flag.
  has_items_.push_back(false);
  return *this;
}
Writer& Writer::end_object() {
  out_ += '}';
  has_items_.pop_back();
  return *this;
}
Writer& Writer::begin_array() {
  before_value();
  out_ += '[';
  has_items_.push_back(false);
  return *this;
}
Writer& Writer::end_array() {
  out_ += ']';
  has_items_.pop_back();
  return *this;
}
Writer& Writer::key(std::string_view k) {
  before_value();
  write_string(out_, k);
  out_ += ':';
  after_key_ = true;
  return *this;
}
Writer& Writer::string(std::string_view s) {
  before_value();
  write_string(out_, s);
  return *this;
}
Writer& Writer::u64(std::uint64_t n) {
  before_value();
  out_ += std::to_string(n);
  return *this;
}
Writer& Writer::i64(std::int64_t n) {
  before_value();
  out_ += std::to_string(n);
  return *this;
}
Writer& Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
  return *this;
}
Writer& Writer::null() {
  before_value();
  out_ += "null";
  return *this;
}
Writer& Writer::raw(std::string_view json) {
  // The text is inserted unchecked, so it must be exactly one complete value.
  before_value();
  out_ += json;
  return *this;
}

}  // namespace varnel::json
