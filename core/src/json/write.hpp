#pragma once
// Compact JSON writing with the standard escaping: \" \\ \b \f \n \r \t, other characters
// below U+0020 as \u00xx (lower-case hex), everything else unchanged UTF-8.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::json {

void write_string(std::string& out, std::string_view s);

// Builds one compact document; commas are placed automatically.
class Writer {
 public:
  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view k);
  Writer& string(std::string_view s);
  Writer& u64(std::uint64_t n);
  Writer& i64(std::int64_t n);
  Writer& boolean(bool b);
  Writer& null();
  // An already-written JSON value (a nested record's own writer output).
  Writer& raw(std::string_view json);

  Writer& opt_string(const std::optional<std::string>& s) { return s ? string(*s) : null(); }
  Writer& opt_u64(const std::optional<std::uint64_t>& n) { return n ? u64(*n) : null(); }

  const std::string& str() const { return out_; }
  std::string take() && { return std::move(out_); }

 private:
  void before_value();
  std::string out_;
  std::vector<bool> has_items_;  // per open container
  bool after_key_ = false;
};

}  // namespace varnel::json
