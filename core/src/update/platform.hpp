#pragma once
// What this build offers to the update check: its installer keys, in order of preference, and
// the names of its operating system and architecture for messages.

#include <span>
#include <string_view>

namespace varnel::update {

// "windows-x86_64-msi", then "windows-x86_64-nsis" on Windows; none on Linux.
std::span<const std::string_view> platform_keys();
// "windows" or "linux".
std::string_view platform_os();
// "x86_64".
std::string_view platform_arch();

}  // namespace varnel::update
