#include "update/platform.hpp"

namespace varnel::update {

// No installer artifact is published for Linux: an available update answers that this platform
// has none.
std::span<const std::string_view> platform_keys() { return {}; }
std::string_view platform_os() { return "linux"; }
std::string_view platform_arch() { return "x86_64"; }

}  // namespace varnel::update
