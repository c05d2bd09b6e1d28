#pragma once
// The helper's failure value: an "RK-" code and a human-readable detail. Every failing step of
// the helper gives one; it travels to the application in the final Result message.

#include <expected>
#include <string>

namespace varnel::helper {

struct HelperError {
  std::string code;
  std::string detail;
  bool operator==(const HelperError&) const = default;
};

template <class T>
using HelperResult = std::expected<T, HelperError>;
using HelperStatus = std::expected<void, HelperError>;

inline std::unexpected<HelperError> helper_fail(std::string code, std::string detail) {
  return std::unexpected<HelperError>(HelperError{std::move(code), std::move(detail)});
}

}  // namespace varnel::helper
