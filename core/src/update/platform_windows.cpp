/*
 * Offers the Windows installer keys as a view of an array with static storage, so the span
 * outlives the call.
 */
#include <array>

#include "update/platform.hpp"

namespace varnel::update {

namespace {
constexpr std::array<std::string_view, 2> kKeys{"windows-x86_64-msi", "windows-x86_64-nsis"};
}

std::span<const std::string_view> platform_keys() { return kKeys; }
std::string_view platform_os() { return "windows"; }
std::string_view platform_arch() { return "x86_64"; }

}  // namespace varnel::update
