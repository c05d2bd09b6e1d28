#pragma once
// The Windows Installer command for a downloaded package.

#include <string_view>

#include "process/process.hpp"

namespace varnel::update {

// "<system folder>\msiexec.exe" with the arguments "/i" and the package path (one argument,
// quoted by the process start when it holds spaces).
process::Command msiexec_command(std::string_view system_dir, std::string_view package);

}  // namespace varnel::update
