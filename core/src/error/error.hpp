#pragma once
// The one failure value of both programs: a code ("RK-AREA-WORD") and named details.

#include <expected>
#include <map>
#include <string>
#include <string_view>

namespace varnel {

struct CoreError {
  std::string code;
  std::map<std::string, std::string, std::less<>> params;  // byte-wise key order

  // CoreError::new of the system: a code with no params.
  static CoreError make(std::string_view code);

  // Sets one param (added at its sorted place, or replaced), returns the error for chaining.
  CoreError with_param(std::string_view key, std::string value) &&;
  CoreError with_param(std::string_view key, std::string value) const&;

  // Shorthand for make(code).with_param("detail", detail).
  static CoreError detail(std::string_view code, std::string detail);

  // Display form: the code alone.
  const std::string& display() const { return code; }
  // Debug form: CoreError { code: "RK-X", params: {"k": "v", ...} }.
  std::string debug() const;
  // The params alone in the debug form: {"k": "v", ...}.
  std::string params_debug() const;
  // JSON form: {"code":"...","params":{...}} with params in key order.
  std::string to_json() const;

  bool operator==(const CoreError&) const = default;
};

template <class T>
using Result = std::expected<T, CoreError>;
using Status = std::expected<void, CoreError>;

inline std::unexpected<CoreError> fail(CoreError e) { return std::unexpected<CoreError>(std::move(e)); }
inline std::unexpected<CoreError> fail(std::string_view code, std::string detail) {
  return std::unexpected<CoreError>(CoreError::detail(code, std::move(detail)));
}

// Short text of an error for logs: its "detail", else "k=v; k=v" in key order,
// cut to 1000 Unicode scalar values.
std::string log_detail(const CoreError& e);

}  // namespace varnel
