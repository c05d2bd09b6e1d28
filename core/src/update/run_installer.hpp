#pragma once
// Starting a downloaded installer, without waiting for it.

#include <filesystem>

#include "error/error.hpp"

namespace varnel::update {

// Windows: an "msi" file (any letter case) goes to the Windows Installer from the system
// folder as msiexec /i "<path>"; any other file is opened through the shell with no arguments,
// so that a setup program that asks for administrator rights shows the elevation prompt.
// Linux: no installer is published for this platform; always "RK-UPD-INSTALL".
// A start that fails gives "RK-UPD-INSTALL" with the operating system's text.
Status run_installer(const std::filesystem::path& installer);

}  // namespace varnel::update
