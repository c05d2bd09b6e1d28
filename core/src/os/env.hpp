#pragma once
// Environment variables as the OS gives them (wide API on Windows).

#include <optional>
#include <string>
#include <string_view>

namespace varnel::os {

enum class EnvStatus { absent, not_unicode, present };

struct EnvVar {
  EnvStatus status = EnvStatus::absent;
  std::string value;  // UTF-8; set when present
};

EnvVar read_env(std::string_view name);

// The value when present and valid Unicode, else nullopt.
inline std::optional<std::string> env_text(std::string_view name) {
  EnvVar v = read_env(name);
  if (v.status != EnvStatus::present) return std::nullopt;
  return v.value;
}

}  // namespace varnel::os
