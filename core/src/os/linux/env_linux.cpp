/*
 * Looks up a variable and reports a value that is not valid UTF-8 separately from a missing one.
 */
#include <cstdlib>
#include <string>

#include "os/env.hpp"
#include "text/utf8.hpp"

namespace varnel::os {

EnvVar read_env(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return {};
  std::string s(v);
  if (!text::is_valid_utf8(s)) return {EnvStatus::not_unicode, {}};
  return {EnvStatus::present, std::move(s)};
}

}  // namespace varnel::os
